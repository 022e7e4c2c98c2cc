// A program for the Windows process tests, built beside the test executable; Windows only.
//   echo ARG...        writes each argument as UTF-8, each followed by a NUL byte
//   exit STATUS        ends with that exit status
//   tree PIDFILE       starts "sleep" as a child sharing its output, writes that child's process id to
//                      PIDFILE, then sleeps
//   sleep              sleeps for an hour
#ifdef _WIN32

#include "platform/windows_api.h"

#include <cwchar>
#include <string>

#include "platform/wide_text.h"

namespace {

void write_out(const std::string& bytes) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

int start_tree(const wchar_t* pid_file) {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION started{};
  if (!::CreateProcessW(self, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started)) {
    return 90;
  }
  HANDLE file = ::CreateFileW(pid_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 91;
  std::string pid = std::to_string(started.dwProcessId);
  DWORD written = 0;
  ::WriteFile(file, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  ::CloseHandle(file);
  ::Sleep(3600 * 1000);
  return 0;
}

}  // namespace

// The C runtime splits the command line, as it does for ffmpeg and yt-dlp.
int wmain(int count, wchar_t** args) {
  if (count < 2) return 64;
  const std::wstring mode = args[1];
  if (mode == L"echo") {
    std::string out;
    for (int i = 2; i < count; ++i) {
      out += songcrate::wide_to_utf8(args[i]);
      out += '\0';
    }
    write_out(out);
    return 0;
  }
  if (mode == L"exit" && count == 3) return static_cast<int>(std::wcstoul(args[2], nullptr, 10));
  if (mode == L"tree" && count == 3) return start_tree(args[2]);
  if (mode == L"sleep") {
    ::Sleep(3600 * 1000);
    return 0;
  }
  return 64;
}

#endif

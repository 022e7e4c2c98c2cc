// A program for the Windows process and console tests, built beside the test executable; Windows only.
//   echo ARG...        writes each argument as UTF-8, each followed by a NUL byte
//   exit STATUS        ends with that exit status
//   tree PIDFILE       starts "sleep" as a child sharing its output, writes that child's process id to
//                      PIDFILE, then sleeps
//   sleep              sleeps for an hour
//   run PIDFILE        runs "tree PIDFILE" through the program's own run_process (this program found on
//                      PATH), as the program runs its outside programs, and waits for it
//   console FILE CALL...
//                      with its console as standard output, makes the program's output calls in order:
//                      print=HEX and write=HEX (the bytes in hex, so half a character can be written) and
//                      flush; then puts the console's rows, down to the cursor's, into FILE as UTF-8 lines
//                      without their trailing blanks
#ifdef _WIN32

#include "platform/windows_api.h"

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cwchar>
#include <string>

#include "common/console.h"
#include "platform/terminal.h"
#include "platform/process.h"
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

std::string from_hex(std::wstring_view hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::wcstoul(std::wstring(hex.substr(i, 2)).c_str(), nullptr, 16));
  }
  return bytes;
}

// The console opened as a program started in a window has it: readable and writable, standard output for
// the C runtime and for Windows alike.
HANDLE console_as_standard_output() {
  HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return nullptr;
  const int fd = ::_open_osfhandle(reinterpret_cast<std::intptr_t>(screen), _O_TEXT);
  if (fd < 0 || ::_dup2(fd, 1) != 0) return nullptr;
  ::SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(::_get_osfhandle(1)));
  return screen;
}

int write_console(const wchar_t* screen_file, int count, wchar_t** calls) {
  HANDLE screen = console_as_standard_output();
  if (screen == nullptr) return 92;
  songcrate::prepare_console();
  for (int i = 0; i < count; ++i) {
    const std::wstring_view call = calls[i];
    if (call == L"flush") {
      songcrate::flush_output(songcrate::console_reporter());
    } else if (call.starts_with(L"print=")) {
      songcrate::print(songcrate::console_reporter(), from_hex(call.substr(6)));
    } else if (call.starts_with(L"write=")) {
      songcrate::write(songcrate::console_reporter(), from_hex(call.substr(6)));
    } else {
      return 64;
    }
  }
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(screen, &info)) return 93;
  std::wstring rows;
  for (SHORT row = 0; row <= info.dwCursorPosition.Y; ++row) {
    std::wstring cells(static_cast<std::size_t>(info.dwSize.X), L' ');
    DWORD got = 0;
    if (!::ReadConsoleOutputCharacterW(screen, cells.data(), info.dwSize.X, COORD{0, row}, &got)) return 94;
    cells.resize(got);
    cells.erase(cells.find_last_not_of(L' ') + 1);
    if (row > 0) rows += L'\n';
    rows += cells;
  }
  HANDLE file = ::CreateFileW(screen_file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 95;
  const std::string text = songcrate::wide_to_utf8(rows);
  DWORD written = 0;
  ::WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  ::CloseHandle(file);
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
  if (mode == L"run" && count == 3) {
    // A child that did not exit fails this one too.
    return songcrate::run_process("songcrate_test_child", {"tree", songcrate::wide_to_utf8(args[2])})
        .exit_code.value_or(1);
  }
  if (mode == L"console" && count >= 3) return write_console(args[2], count - 3, args + 3);
  if (mode == L"sleep") {
    ::Sleep(3600 * 1000);
    return 0;
  }
  return 64;
}

#endif

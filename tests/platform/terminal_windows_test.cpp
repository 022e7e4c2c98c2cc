#include "common/console.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/windows_api.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "support/files.h"

namespace songcrate {
namespace {

// Redirected input (a pipe, as when the program's input comes from another program) is taken as UTF-8
// bytes, whatever the console's code page; CR LF and LF both end a line, and a last line needs neither.
TEST(ConsoleInput, RedirectedInputArrivesAsUtf8Lines) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  const std::string typed =
      "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\r\n"
      "\r\n"
      "Stra\xC3\x9F" "e \xF0\x9F\x8E\xB5\n"
      "https://music.youtube.com/playlist?list=PL1";
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(write_end, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr));
  ::CloseHandle(write_end);
  HANDLE saved = ::GetStdHandle(STD_INPUT_HANDLE);
  ASSERT_TRUE(::SetStdHandle(STD_INPUT_HANDLE, read_end));

  // The console's own line input behind a reporter that keeps what the prompts wrote.
  std::string shown;
  const Reporter reporter{[&](std::string_view text) { shown += text; }, {}, [] { return read_console_line(); }};
  std::vector<std::optional<std::string>> lines;
  for (int i = 0; i < 5; ++i) lines.push_back(prompt(reporter, "> "));
  ::SetStdHandle(STD_INPUT_HANDLE, saved);
  ::CloseHandle(read_end);

  const std::vector<std::optional<std::string>> expected = {
      "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "", "Stra\xC3\x9F" "e \xF0\x9F\x8E\xB5",
      "https://music.youtube.com/playlist?list=PL1", std::nullopt};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(shown, "> > > > > ");
}

std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// What an 80-column console window shows, row by row down to the cursor's, after the test child (beside
// this executable) made the program's output calls `calls` with that console as its standard output. The
// console is a pseudo console, whose rendering this side drains and ignores.
std::string console_rows(const std::vector<std::string>& calls) {
  test::TempDir scratch;
  const std::filesystem::path rows_file = scratch.path / "rows.txt";
  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring child = std::filesystem::path(std::wstring(self, length)).parent_path() / L"songcrate_test_child.exe";
  std::wstring command = L"\"" + child + L"\" console \"" + rows_file.wstring() + L"\"";
  for (const auto& call : calls) command += L" " + std::wstring(call.begin(), call.end());

  HANDLE input_read = nullptr, input_write = nullptr, output_read = nullptr, output_write = nullptr;
  if (!::CreatePipe(&input_read, &input_write, nullptr, 0) ||
      !::CreatePipe(&output_read, &output_write, nullptr, 1 << 16)) {
    return "no pipes";
  }
  HPCON console = nullptr;
  if (FAILED(::CreatePseudoConsole(COORD{80, 25}, input_read, output_write, 0, &console))) return "no pseudo console";
  ::CloseHandle(input_read);
  ::CloseHandle(output_write);

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes_memory(size);
  auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_memory.data());
  ::InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console, sizeof console, nullptr,
                              nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION started{};
  const bool ran = ::CreateProcessW(child.c_str(), command.data(), nullptr, nullptr, FALSE,
                                    EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo, &started);
  DWORD exit_code = 0;
  if (ran) {
    // The console blocks once its rendering fills the pipe, so the pipe is kept empty until the child ends.
    char buffer[4096];
    while (::WaitForSingleObject(started.hProcess, 20) == WAIT_TIMEOUT) {
      DWORD available = 0, got = 0;
      if (::PeekNamedPipe(output_read, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        ::ReadFile(output_read, buffer, sizeof buffer, &got, nullptr);
      }
    }
    ::GetExitCodeProcess(started.hProcess, &exit_code);
    ::CloseHandle(started.hThread);
    ::CloseHandle(started.hProcess);
  }
  ::DeleteProcThreadAttributeList(attributes);
  ::ClosePseudoConsole(console);
  ::CloseHandle(input_write);
  ::CloseHandle(output_read);
  if (!ran) return "child did not start";
  if (exit_code != 0) return "child ended with " + std::to_string(exit_code);
  return test::read_file(rows_file);
}

// A console shows every letter of the program's lines, whatever its code page. A character split across two
// writes appears whole, and a progress line rewritten after a carriage return shows only its last form, as
// on a Linux terminal.
TEST(ConsoleOutput, ConsoleShowsEveryLetter) {
  const std::string name = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
  const std::vector<std::string> calls = {
      "write=" + hex("Creating songcrate: Caf\xC3"), "flush", "write=" + hex("\xA9 \xE6\x97"), "flush",
      "print=" + hex("\xA5\xE6\x9C\xAC"),
      "write=" + hex("\r[1/2] 50% - " + name), "flush",
      "write=" + hex("\r[1/2] OK - Caf\xC3\xA9" + std::string(12, ' ') + "\n"),
      "print=" + hex("Name: " + name)};
  EXPECT_EQ(console_rows(calls), "Creating songcrate: " + name + "\n[1/2] OK - Caf\xC3\xA9\nName: " + name + "\n");
}

}  // namespace
}  // namespace songcrate
#endif

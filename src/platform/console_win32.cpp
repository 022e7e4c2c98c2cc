#include "platform/windows_api.h"

#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/process.h"
#include "platform/wide_text.h"

namespace songcrate {

namespace {

// What was read past the last line handed out; standard input is read in blocks, not byte by byte.
std::wstring pending_typed;
std::string pending_bytes;
bool input_ended = false;

// A console delivers typed text only as UTF-16 without loss: the narrow calls convert it through the
// console's input code page, which lacks most letters.
std::optional<std::string> read_typed_line(HANDLE input) {
  while (true) {
    std::size_t end = pending_typed.find(L'\n');
    if (end != std::wstring::npos) {
      std::string line = wide_to_utf8(std::wstring_view(pending_typed).substr(0, end));
      pending_typed.erase(0, end + 1);
      return line;
    }
    wchar_t buffer[1024];
    DWORD got = 0;
    if (input_ended || !::ReadConsoleW(input, buffer, 1024, &got, nullptr) || got == 0) {
      input_ended = true;
      break;
    }
    std::wstring_view typed(buffer, got);
    // Ctrl+Z at the start of a line is the console's end of input.
    std::size_t eof = typed.find(L'\x1A');
    if (eof != std::wstring_view::npos) {
      pending_typed.append(typed.substr(0, eof));
      input_ended = true;
      break;
    }
    pending_typed.append(typed);
  }
  if (pending_typed.empty()) return std::nullopt;
  std::string line = wide_to_utf8(pending_typed);
  pending_typed.clear();
  return line;
}

std::optional<std::string> read_redirected_line(HANDLE input) {
  while (true) {
    std::size_t end = pending_bytes.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_bytes.substr(0, end);
      pending_bytes.erase(0, end + 1);
      return line;
    }
    char buffer[4096];
    DWORD got = 0;
    // A pipe whose writer has gone ends with an error, a file with a read of nothing.
    if (input_ended || !::ReadFile(input, buffer, sizeof buffer, &got, nullptr) || got == 0) {
      input_ended = true;
      break;
    }
    pending_bytes.append(buffer, got);
  }
  if (pending_bytes.empty()) return std::nullopt;
  std::string line = std::move(pending_bytes);
  pending_bytes.clear();
  return line;
}

}  // namespace

void clear_console() {
  ProcessOptions options;
  options.share_console = true;
  run_process("cmd", {"/c", "cls"}, options);
}

void prepare_console() {
  static const UINT original = ::GetConsoleOutputCP();
  if (original == 0 || !::SetConsoleOutputCP(CP_UTF8)) return;
  // Started from a command prompt, the console outlives the program: it gets its own code page back.
  std::atexit([] { ::SetConsoleOutputCP(original); });
}

std::optional<std::string> read_console_line() {
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::nullopt;
  DWORD mode = 0;
  if (::GetConsoleMode(input, &mode)) return read_typed_line(input);
  return read_redirected_line(input);
}

}  // namespace songcrate

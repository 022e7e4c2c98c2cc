#include "platform/windows_api.h"

#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/terminal.h"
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

// Standard output when it is a console, else nothing. An output handle opened without read access fails
// the test and gets bytes, as every redirected handle does.
HANDLE console_output() {
  HANDLE output = ::GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (output == nullptr || output == INVALID_HANDLE_VALUE || !::GetConsoleMode(output, &mode)) return nullptr;
  return output;
}

// How much of the text ends on a whole character: a UTF-8 sequence still missing bytes waits for the next
// write, since converted alone it would show as a replacement mark.
std::size_t whole_characters(std::string_view text) {
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    const std::size_t length = byte < 0xC0 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : byte < 0xF8 ? 4 : 1;
    return length > back ? text.size() - back : text.size();
  }
  return text.size();
}

// The C runtime's text-mode write passes bytes for a console through the runtime's own locale, which
// breaks every letter past ASCII whatever the console's code page (wine's msvcrt does so in every locale);
// the console takes UTF-16 as it is. What waits here is the start of a line not yet sent.
struct ConsoleLines {
  std::string pending;

  // Converts and writes the first `length` bytes; a line break goes out as CR LF, as the text-mode stream
  // wrote it.
  void send(HANDLE console, std::size_t length) {
    if (length == 0) return;
    std::wstring wide;
    for (wchar_t c : utf8_to_wide(std::string_view(pending).substr(0, length))) {
      if (c == L'\n') wide += L'\r';
      wide += c;
    }
    pending.erase(0, length);
    DWORD done = 0;
    while (done < wide.size()) {
      DWORD written = 0;
      if (!::WriteConsoleW(console, wide.data() + done, static_cast<DWORD>(wide.size() - done), &written, nullptr) ||
          written == 0) {
        return;
      }
      done += written;
    }
  }

  // A program that ends without flushing still shows its last words, as the stream would flush them.
  ~ConsoleLines() {
    if (HANDLE console = console_output()) send(console, pending.size());
  }
};

ConsoleLines console_lines;

}  // namespace

void write_standard_output(std::string_view text) {
  HANDLE console = console_output();
  if (console == nullptr) {
    std::cout << text;
    return;
  }
  console_lines.pending.append(text);
  const std::size_t line_end = console_lines.pending.rfind('\n');
  if (line_end != std::string::npos) console_lines.send(console, line_end + 1);
}

void flush_standard_output() {
  HANDLE console = console_output();
  if (console == nullptr) {
    std::cout.flush();
    return;
  }
  console_lines.send(console, whole_characters(console_lines.pending));
}

void clear_console() {
  ProcessOptions options;
  options.share_console = true;
  // A screen left uncleared only keeps the earlier text above the banner.
  static_cast<void>(run_process("cmd", {"/c", "cls"}, options));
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

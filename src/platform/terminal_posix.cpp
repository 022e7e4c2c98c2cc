#include <iostream>

#include "platform/terminal.h"
#include "platform/process.h"

namespace songcrate {

void clear_console() {
  ProcessOptions options;
  options.share_console = true;
  // A screen left uncleared only keeps the earlier text above the banner.
  static_cast<void>(run_process("clear", {}, options));
}

void prepare_console() {}

void write_standard_output(std::string_view text) {
  std::cout << text;
}

void flush_standard_output() {
  std::cout.flush();
}

std::optional<std::string> read_console_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

}  // namespace songcrate

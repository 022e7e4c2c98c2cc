#include <iostream>

#include "platform/console.h"
#include "platform/process.h"

namespace songcrate {

void clear_console() {
  ProcessOptions options;
  options.share_console = true;
  run_process("clear", {}, options);
}

void prepare_console() {}

std::optional<std::string> read_console_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

}  // namespace songcrate

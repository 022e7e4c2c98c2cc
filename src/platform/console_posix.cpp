#include <cstdlib>
#include <iostream>

#include "driver/driver.h"
#include "platform/console.h"

namespace songcrate {

void clear_console() {
  [[maybe_unused]] int ignored = std::system("clear");
}

void prepare_console() {}

std::optional<std::string> read_console_line() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  return line;
}

}  // namespace songcrate

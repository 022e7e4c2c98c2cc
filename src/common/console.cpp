#include "common/console.h"

#include <cstdio>

#include "platform/console.h"

namespace songcrate {

void print(std::string_view text) {
  write_standard_output(text);
  write_standard_output("\n");
}

void write(std::string_view text) {
  write_standard_output(text);
}

void flush_output() {
  flush_standard_output();
}

std::optional<std::string> prompt(std::string_view text) {
  write_standard_output(text);
  flush_standard_output();
  std::optional<std::string> line = read_console_line();
  // A line typed on Windows, or piped from a file written there, may end in CR LF.
  if (line && !line->empty() && line->back() == '\r') line->pop_back();
  return line;
}

std::string format_megabytes(std::uintmax_t bytes) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(bytes) / 1024.0 / 1024.0);
  return buffer;
}

}  // namespace songcrate

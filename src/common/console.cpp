#include "common/console.h"

#include <cstdio>

#include "platform/terminal.h"

namespace songcrate {

Reporter console_reporter() {
  return Reporter{[](std::string_view text) { write_standard_output(text); }, [] { flush_standard_output(); },
                  [] { return read_console_line(); }};
}

void print(const Reporter& out, std::string_view text) {
  out.write(text);
  out.write("\n");
}

void write(const Reporter& out, std::string_view text) {
  out.write(text);
}

void flush_output(const Reporter& out) {
  if (out.flush) out.flush();
}

std::optional<std::string> prompt(const Reporter& out, std::string_view text) {
  out.write(text);
  flush_output(out);
  if (!out.read_line) return std::nullopt;
  std::optional<std::string> line = out.read_line();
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

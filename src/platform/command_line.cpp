#include "platform/command_line.h"

namespace songcrate {

std::string quote_windows_argument(std::string_view argument) {
  if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(argument);
  }
  // Backslashes are literal except in a run that ends at a quote: there each one must be doubled, and the
  // closing quote we add counts as such a quote too.
  std::string quoted = "\"";
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(backslashes * 2 + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, '\\');
  quoted += '"';
  return quoted;
}

std::string build_windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  // The program name is split by simpler rules (quotes only toggle, backslashes are plain), so plain quotes
  // around it are always right.
  std::string line = "\"";
  line += program;
  line += '"';
  for (const auto& argument : args) {
    line += ' ';
    line += quote_windows_argument(argument);
  }
  return line;
}

}  // namespace songcrate

// Console output and prompts; everything goes to standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace songcrate {

// Writes the text and a line break.
void print(std::string_view text);

// Writes exactly the text.
void write(std::string_view text);

// Flushes standard output.
void flush_output();

// Writes the prompt, flushes and reads one line (without its line break or a trailing carriage return);
// gives nothing once standard input has ended.
std::optional<std::string> prompt(std::string_view text);

// The rule line of the banner and the completion block: 60 equals signs.
inline constexpr std::string_view rule_line = "============================================================";

// Bytes as MB (divided by 1024 twice) with exactly two decimals.
std::string format_megabytes(std::uintmax_t bytes);

}  // namespace songcrate

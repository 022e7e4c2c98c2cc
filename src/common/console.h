// Console output and prompts: every line a run shows, and every answer it reads, goes through the one
// Reporter that main makes (tests make their own, over strings).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace songcrate {

// Where a run's text goes and its answers come from. None of the functions may throw.
struct Reporter {
  std::function<void(std::string_view text)> write;       // writes exactly the text
  std::function<void()> flush;                             // sends on what was written; may be empty
  std::function<std::optional<std::string>()> read_line;   // one line without its break; nothing at the end
};

// Standard output and standard input, as the platform's console layer writes and reads them; never fails.
Reporter console_reporter();

// Writes the text and a line break.
void print(const Reporter& out, std::string_view text);

// Writes exactly the text.
void write(const Reporter& out, std::string_view text);

// Sends on what was written.
void flush_output(const Reporter& out);

// Writes the prompt, flushes and reads one line (without its line break or a trailing carriage return);
// gives nothing once the input has ended, or when the reporter reads none.
std::optional<std::string> prompt(const Reporter& out, std::string_view text);

// The rule line of the banner and the completion block: 60 equals signs.
inline constexpr std::string_view rule_line = "============================================================";

// Bytes as MB (divided by 1024 twice) with exactly two decimals.
std::string format_megabytes(std::uintmax_t bytes);

}  // namespace songcrate

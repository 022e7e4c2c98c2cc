// The terminal as each platform needs it: its text encoding, output and line input (the run's Reporter,
// common/console.h, writes through it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace songcrate {

// Clears the console by starting `clear` (`cmd /c cls` on Windows) on it; the outcome is ignored.
void clear_console();

// Makes the console show bytes written to it as UTF-8 (on Windows, for what reaches it other than through
// write_standard_output, such as a child's output; elsewhere it already does); without a console it does
// nothing.
void prepare_console();

// Writes UTF-8 text to standard output. A Windows console gets it as UTF-16, each line once it is complete,
// so every letter shows whatever the code pages; a file or pipe, and every other system, gets the bytes
// unchanged. A failed write is lost, as console output always is.
void write_standard_output(std::string_view text);

// Sends on what standard output holds: on a Windows console the started line too (all but a character
// whose last bytes have not been written yet). A failure is lost as with write_standard_output.
void flush_standard_output();

// One line of standard input as UTF-8, without its line feed: typed into a Windows console it is read as
// UTF-16 and converted, so every letter arrives; redirected input is taken as UTF-8 bytes. Nothing once
// the input has ended.
std::optional<std::string> read_console_line();

}  // namespace songcrate

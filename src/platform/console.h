// The console as each platform needs it: its text encoding and line input.
#pragma once

#include <optional>
#include <string>

namespace songcrate {

// Clears the console by starting `clear` (`cmd /c cls` on Windows) on it; the outcome is ignored.
void clear_console();

// Makes the console show the program's UTF-8 output as UTF-8 (on Windows; elsewhere it already does);
// without a console it does nothing.
void prepare_console();

// One line of standard input as UTF-8, without its line feed: typed into a Windows console it is read as
// UTF-16 and converted, so every letter arrives; redirected input is taken as UTF-8 bytes. Nothing once
// the input has ended.
std::optional<std::string> read_console_line();

}  // namespace songcrate

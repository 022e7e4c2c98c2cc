// What the platform's file system refuses in file names beyond the characters every platform refuses, and
// how its text files end their lines.
#pragma once

namespace songcrate {

// True where names such as CON or LPT1 open a device instead of a file (Windows); never fails.
bool device_names_reserved();

// The line ending of text files written for this platform's programs: CR LF on Windows, LF elsewhere; never
// fails.
const char* native_line_ending();

}  // namespace songcrate

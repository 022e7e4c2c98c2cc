// What the platform's file system refuses in file names beyond the characters every platform refuses, and
// how its text files end their lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace songcrate {

// True where names such as CON or LPT1 open a device instead of a file (Windows); never fails.
bool device_names_reserved();

// The line ending of text files written for this platform's programs: CR LF on Windows, LF elsewhere; never
// fails.
const char* native_line_ending();

// What a file name's length is counted in: bytes of UTF-8 on Linux, UTF-16 units on Windows (NTFS).
enum class FileNameUnit { byte, utf16_unit };

// The longest file name, in the platform's unit, that the file systems the program writes to take.
inline constexpr std::size_t file_name_limit = 255;

// The unit of this platform's file names; never fails.
FileNameUnit file_name_unit();

// What the unit is called in a message: "bytes" or "UTF-16 units"; never fails.
std::string_view file_name_unit_text(FileNameUnit unit = file_name_unit());

// Length of the UTF-8 name in `unit` (an invalid byte counts as one); never fails.
std::size_t file_name_length(std::string_view name, FileNameUnit unit = file_name_unit());

// True when the UTF-8 name is at most file_name_limit long in `unit`; never fails.
bool file_name_fits(std::string_view name, FileNameUnit unit = file_name_unit());

// The longest start of `name`, cut between code points, that is at most `room` long in `unit`; never fails.
std::string file_name_start(std::string_view name, std::size_t room, FileNameUnit unit = file_name_unit());

}  // namespace songcrate

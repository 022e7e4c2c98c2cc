// Whole-file writes for the stages that write a file in one step.
#pragma once

#include <filesystem>
#include <string_view>

namespace songcrate {

// Writes the bytes to the file, replacing it; false when it cannot be opened or written (a partly written
// file may then remain).
bool write_file_bytes(const std::filesystem::path& file, std::string_view bytes);

// A fresh name beside `file` («file».tmp-«random hex») that no other run picks; never fails.
std::filesystem::path temporary_path_beside(const std::filesystem::path& file);

// Writes the bytes to a temporary file beside `file` and renames it over `file`, so the file is only ever
// replaced whole; false on any failure, leaving `file` as it was and no temporary file behind.
bool replace_file_bytes(const std::filesystem::path& file, std::string_view bytes);

}  // namespace songcrate

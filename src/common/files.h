// Whole-file writes for the stages that write a file in one step.
#pragma once

#include <filesystem>
#include <string_view>

namespace songcrate {

// Writes the bytes to the file, replacing it; false when it cannot be opened or written (a partly written
// file may then remain).
bool write_file_bytes(const std::filesystem::path& file, std::string_view bytes);

}  // namespace songcrate

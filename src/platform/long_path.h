// Paths for the program's own file operations, in the form that lets them pass 260 characters on Windows.
#pragma once

#include <filesystem>

namespace songcrate {

// On Windows the absolute, normalized path with the extended-length prefix (\\?\ or \\?\UNC\), which the
// system's file functions take at any length; elsewhere the path unchanged. A path that cannot be made
// absolute comes back unchanged. Meant for handing to file functions, not for showing.
std::filesystem::path long_path(const std::filesystem::path& path);

}  // namespace songcrate

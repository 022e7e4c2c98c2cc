// Paths for the program's own file operations, in the form that lets them pass 260 characters on Windows.
#pragma once

#include <filesystem>
#include <functional>

namespace songcrate {

// On Windows the absolute, normalized path with the extended-length prefix (\\?\ or \\?\UNC\), which the
// system's file functions take at any length; elsewhere the path unchanged. A path that cannot be made
// absolute comes back unchanged. Meant for handing to file functions, not for showing.
std::filesystem::path long_path(const std::filesystem::path& path);

// The platform's own form above, which long_path gives unless a mapping stands in for it; never fails.
std::filesystem::path native_long_path(const std::filesystem::path& path);

// A stand-in for the platform's form of a path.
using LongPathMapping = std::function<std::filesystem::path(const std::filesystem::path&)>;

// Makes long_path give what `mapping` gives, or the platform's own form again when it is empty, so that a
// test can make a path usable only through long_path; never fails, and is not to be called while another
// thread may be in long_path.
void set_long_path_mapping(LongPathMapping mapping);

}  // namespace songcrate

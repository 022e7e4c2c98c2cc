// Where the current user's home folder is, as the platform defines it.
#pragma once

#include <filesystem>

namespace songcrate {

// The home folder (HOME on POSIX systems, the user profile folder on Windows); empty when the platform
// names none.
std::filesystem::path home_folder();

}  // namespace songcrate

// Where the current user's home folder and local application data folder are, as the platform defines them.
#pragma once

#include <filesystem>

namespace songcrate {

// The home folder (HOME on POSIX systems, the user profile folder on Windows); empty when the platform
// names none.
std::filesystem::path home_folder();

// The user's local application data folder (%LOCALAPPDATA% on Windows); empty elsewhere and when the system
// names none.
std::filesystem::path local_app_data_folder();

}  // namespace songcrate

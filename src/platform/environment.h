// The running program's own folder and this process's environment (PATH among it), which its children inherit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace songcrate {

// Separator between the folders of a search path: ';' on Windows, ':' elsewhere.
// What a program file's name ends in: ".exe" on Windows, nothing elsewhere.
#ifdef _WIN32
inline constexpr char path_list_separator = ';';
inline constexpr const char* executable_suffix = ".exe";
#else
inline constexpr char path_list_separator = ':';
inline constexpr const char* executable_suffix = "";
#endif

// The folder holding the running executable (/proc/self/exe, GetModuleFileNameW); empty when the system
// does not tell.
std::filesystem::path application_folder();

// The value of one of this process's environment variables as UTF-8; nothing when it is not set.
std::optional<std::string> environment_variable(const char* name);

// This process's PATH value as UTF-8; nothing when the variable is not set.
std::optional<std::string> search_path();

// Sets this process's PATH (UTF-8), which every child started afterwards inherits; false when refused.
[[nodiscard]] bool set_search_path(const std::string& value);

// The folder where the host's package installer puts the links of the programs it installs
// (%LOCALAPPDATA%\Microsoft\WinGet\Links for winget); empty where the installer puts them on PATH itself.
std::filesystem::path installer_links_folder();

}  // namespace songcrate

// Walks and removals of whole folder trees, at any path length.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

namespace songcrate {

// Every regular file below `folder`, in the order the system lists each folder (a folder's files and
// subfolders as they come, each subfolder walked where it is met), as paths relative to `folder`; links of
// every kind are left out, never followed. Nothing when any part cannot be read.
[[nodiscard]] std::optional<std::vector<std::filesystem::path>> files_below(const std::filesystem::path& folder);

// The names of the entries directly in `folder` (files, folders and links alike), in the order the system
// lists them; nothing when the folder cannot be read.
[[nodiscard]] std::optional<std::vector<std::filesystem::path>> names_in(const std::filesystem::path& folder);

// Removes the folder with everything in it (a link inside is removed, never what it leads to); true when
// nothing is left under its name, also when there was nothing to begin with.
[[nodiscard]] bool remove_tree(const std::filesystem::path& folder);

}  // namespace songcrate

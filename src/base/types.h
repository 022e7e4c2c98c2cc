// Records that the stages hand to each other.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace songcrate {

// Stands for a title, an artist or a playlist that carries no name of its own.
inline constexpr std::string_view unknown_name = "Unknown";

// Where a run builds its pack (the staging folder in the mods folder, and its three working folders), the
// name after versioning, and the archive the game loads.
struct PackPaths {
  std::filesystem::path base_path;
  std::filesystem::path music_dir;
  std::filesystem::path songs_dir;
  std::filesystem::path album_covers_dir;
  std::string final_playlist_name;
  std::filesystem::path archive;
};

}  // namespace songcrate

// Records that the stages hand to each other.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace songcrate {

// Stands for a title, an artist or a playlist that carries no name of its own.
inline constexpr std::string_view unknown_name = "Unknown";

// The pack folder in the mods folder, its three working folders and the name after versioning.
struct PackPaths {
  std::filesystem::path base_path;
  std::filesystem::path music_dir;
  std::filesystem::path songs_dir;
  std::filesystem::path album_covers_dir;
  std::string final_playlist_name;
};

}  // namespace songcrate

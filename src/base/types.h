// Records that the stages hand to each other.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace songcrate {

// Stands for a title, an artist or a playlist that carries no name of its own.
inline constexpr std::string_view unknown_name = "Unknown";

// A part of a song SponsorBlock marks as not music, as a song's record keeps it: seconds from the start of
// the downloaded media, and the segment's id in SponsorBlock.
struct CutSegment {
  double start = 0;
  double end = 0;
  std::string uuid;
  bool operator==(const CutSegment&) const = default;
};

// The most segments a song is cut by: far beyond any real music video, and what its record has room for.
inline constexpr std::size_t max_cut_segments = 20;

// Where a run builds its pack (the staging folder in the mods folder, and its three working folders), the
// name after versioning, its key, and the archive the game loads.
struct PackPaths {
  std::filesystem::path base_path;
  std::filesystem::path music_dir;
  std::filesystem::path songs_dir;
  std::filesystem::path album_covers_dir;
  std::string final_playlist_name;
  std::filesystem::path archive;
  std::string playlist_key;  // the name's key in the player: its script's merge and its script's and mosaic's names
};

// What levelling did to a song's loudness, as the song's record keeps it.
struct SongLevel {
  std::optional<double> lufs{};       // its integrated loudness as measured before the gain; absent when not measured
  std::optional<double> true_peak{};  // its true peak in dBTP, when the gain had to be held to it
  double gain_db = 0;                 // the one gain its conversion applied
  std::string unlevelled{};           // why it kept its own level; empty when the gain was set by its loudness
  bool operator==(const SongLevel&) const = default;
};

}  // namespace songcrate

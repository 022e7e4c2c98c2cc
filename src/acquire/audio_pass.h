// The second pass over a playlist: each song's audio as MP3 in the music folder, with its subwoofer data.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace songcrate {

// Which song the pass is fetching, for the progress line; one lives for each pass.
struct CurrentFile {
  std::string name;
  int idx = 0;
  int total = 0;
};

// Rewrites the current song's console line from a download progress record; records of any status but
// "downloading" are ignored, and missing or odd fields fall back to defaults rather than failing.
void progress_hook(const CurrentFile& current, const nlohmann::json& record);

// Files (and folders) directly in `folder` named `stem` + "." + anything, compared as plain text in listing
// order; an unreadable folder gives an empty list.
std::vector<std::filesystem::path> files_named_after(const std::filesystem::path& folder, std::string_view stem);

// Downloads every entry of the playlist into music_dir as «song».mp3 with its bass track and amplitude
// file; false (after printing the error and the ffmpeg note) only when the pass itself fails, not when
// single songs do.
bool download_playlist_music(const std::string& url, const std::filesystem::path& music_dir);

}  // namespace songcrate

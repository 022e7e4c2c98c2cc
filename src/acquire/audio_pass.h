// The second pass over a playlist: each song's audio as MP3 in the music folder, with its subwoofer data.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquire/playlist_run.h"

namespace songcrate {

// Which song the pass is fetching, for the progress line; one lives for each pass.
struct CurrentFile {
  std::string name;
  int idx = 0;
  int total = 0;
};

// Rewrites the current song's console line from a download progress record; records of any status but
// "downloading" are ignored, and missing or odd fields fall back to defaults rather than failing.
void progress_hook(const Reporter& out, const CurrentFile& current, const nlohmann::json& record);

// Files (and folders) directly in `folder` named `stem` + "." + anything, compared as plain text in listing
// order; an unreadable folder gives an empty list.
std::vector<std::filesystem::path> files_named_after(const std::filesystem::path& folder, std::string_view stem);

// When a download is taken as crawling: it moved less than `crawl_bytes` in `crawl_window`, the first window
// opening when the song's download begins, whether or not it has reported anything yet.
struct AudioPassLimits {
  std::chrono::milliseconds crawl_window{std::chrono::seconds(120)};
  std::uintmax_t crawl_bytes = 64 * 1024;
};

// Downloads the described songs of `run` into music_dir as «song».mp3, all in one extractor run from their
// records (no page is asked for again), and queues each song's bass track and amplitude file; every song
// gets its line in playlist order (KEPT for those the earlier pack gave back). Records each song's outcome
// in `run`. A refusal by YouTube stops the asking and prints its line. Gives true; a single song's failure
// only ends its own line.
bool download_playlist_music(const RunContext& context, PlaylistRun& run, const std::filesystem::path& music_dir,
                             const AudioPassLimits& limits = {});

}  // namespace songcrate

// The second pass over a playlist: each song's audio as MP3 in the music folder, with its subwoofer data.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquire/playlist_run.h"
#include "acquire/song_ledger.h"
#include "acquire/song_feed.h"
#include "acquire/sponsor_block.h"
#include "common/held_output.h"
#include "tools/ffmpeg.h"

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
// opening when the song's download begins, whether or not it has reported anything yet; and how long each
// ffmpeg run over a song (its conversion, its bass track, its decode) may take; and when described songs
// waiting for a download run get one (see download_run_due); and the clock all of these are read on.
struct AudioPassLimits {
  std::chrono::milliseconds crawl_window{std::chrono::seconds(120)};
  std::uintmax_t crawl_bytes = 64 * 1024;
  FfmpegTimeLimit ffmpeg{};
  std::size_t songs_per_start = 4;
  std::chrono::milliseconds start_wait{std::chrono::seconds(8)};
  // Where the pass reads the time for the crawl windows and the runs' waits; must not throw.
  std::function<std::chrono::steady_clock::time_point()> clock = [] { return std::chrono::steady_clock::now(); };
};

// The rules of `limits` the pass's ledger decides by; never fails.
LedgerLimits ledger_limits(const AudioPassLimits& limits);

// A fetched song's last step once its MP3 and Subwoofer data are made, on the thread that made them;
// it may set the song's own fields only.
using FinishSong = std::function<void(Song& song)>;

// Downloads the described songs of `run` into music_dir, the extractor run after run taking the songs
// described so far in playlist order from their records (no page is asked for again); each download becomes
// «song».mp3 and its bass track and amplitude file in a pool of one thread per core, beside the next
// download, and then goes through `finish`. Every song gets its line in playlist order (KEPT for those the
// earlier pack gave back), written into `held`. Records each song's outcome in `run`. A refusal by YouTube
// stops the asking, here and in the covers pass, and its line is printed unless the covers pass printed it.
// With a `feed`, the covers pass runs beside this one and each song waits until it is settled there. With
// `questions`, each song's conversion cuts what SponsorBlock marks as not music and what passes judgement,
// waiting for the song's answer first. A single song's failure only ends its own line; nothing fails the
// whole pass.
void download_songs(const RunContext& context, PlaylistRun& run, const std::filesystem::path& music_dir,
                    const AudioPassLimits& limits, const FinishSong& finish, SongFeed* feed, HeldOutput& held,
                    SponsorQuestions* questions = nullptr);

// The lines the pass's end says of SponsorBlock: how many of the songs it made were cut, and its failure
// when that left songs unchecked; none when neither happened. Never fails.
std::vector<std::string> sponsor_block_lines(const PlaylistRun& run, SponsorQuestions& questions);

// download_songs after the covers pass has ended, its lines written to context.out as they come, SponsorBlock
// asked as each song's turn comes; gives true.
bool download_playlist_music(const RunContext& context, PlaylistRun& run, const std::filesystem::path& music_dir,
                             const AudioPassLimits& limits = {}, const FinishSong& finish = {});

}  // namespace songcrate

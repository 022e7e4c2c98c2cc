// What the covers pass and the audio pass tell each other while both run: how far the songs are described,
// and YouTube's refusals, which either pass may meet and which stop both.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "acquire/playlist_run.h"

namespace songcrate {

// Shared by the two passes of one run. The covers pass alone writes the songs it has not settled yet; the
// audio pass alone works on the settled ones; the run's refusal is read and written under `lock`.
struct SongFeed {
  std::mutex lock;
  std::condition_variable changed;
  bool listed = false;        // the run's songs are listed and will not change in number
  std::size_t settled = 0;    // songs before this one have their covers-pass outcome
  bool over = false;          // the covers pass has ended
  bool stop_line_said = false;  // the covers pass printed the refusal's line
  std::string download_refusal;  // the audio pass met YouTube's refusal: its message; the describing stops
  // Told each song's video id, by the covers pass, once it is settled with a description to download from.
  std::function<void(const std::string& id)> described;
};

// The refusal of `run` as it stands, and the song that met it; never fails.
struct RefusalState {
  Refusal refusal = Refusal::none;
  std::size_t at = 0;
};
RefusalState refusal_of(SongFeed* feed, const PlaylistRun& run);

// Records YouTube's refusal at song `at`, unless an earlier song met one already; never fails.
void note_refusal(SongFeed* feed, PlaylistRun& run, Refusal refusal, std::size_t at);

// Records that song `at` found the disk full and ended the asking, unless a refusal came first; never fails.
void note_stop(SongFeed* feed, PlaylistRun& run, std::size_t at);

// The covers pass has listed the songs; never fails.
void feed_listed(SongFeed* feed);

// Songs before `count` are settled by the covers pass; never fails.
void feed_settled(SongFeed* feed, std::size_t count);

// Tells `described` of a fetched song the covers pass has settled with a description; never fails.
void feed_described(SongFeed* feed, const Song& song);

// The covers pass has ended; `says_stop_line`, asked under the lock so that no refusal comes between,
// tells whether the pass prints the refusal's line. Never fails.
void feed_over(SongFeed* feed, const std::function<bool()>& says_stop_line);

// Waits until the covers pass has listed the songs or ended; false when it ended without a listing.
[[nodiscard]] bool wait_listed(SongFeed* feed);

// Waits until song `index` is settled, the covers pass ended, or `until` (when given) has come; gives how
// many songs are settled (all `song_count` once the pass ended).
std::size_t wait_settled(SongFeed* feed, std::size_t index, std::size_t song_count,
                         std::optional<std::chrono::steady_clock::time_point> until = std::nullopt);

// Waits until the covers pass has ended, so that a video may be described again without two descriptions
// at once; never fails.
void wait_over(SongFeed* feed);

// The audio pass met YouTube's refusal (`message`): the covers pass asks nothing more. Never fails.
void feed_download_refused(SongFeed* feed, const std::string& message);

// The refusal message the audio pass met, empty when none; never fails.
std::string download_refusal(SongFeed* feed);

// Whether the covers pass printed the refusal's line; never fails.
bool stop_line_said(SongFeed* feed);

}  // namespace songcrate

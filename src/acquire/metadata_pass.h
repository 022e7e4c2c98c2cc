// The first pass over a playlist: the listing, each video's description, display title, artist and cover image.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/http.h"
#include "base/types.h"
#include "acquire/playlist_run.h"
#include "acquire/song_feed.h"
#include "pack/earlier_pack.h"

namespace songcrate {

// Bounds on one cover download: connecting and each wait, the whole transfer, and the image's size.
struct CoverLimits {
  HttpLimits http;
  std::uintmax_t max_bytes = 0;
};

// Ten seconds to connect and for each wait, a minute in all, 20 MB.
inline constexpr CoverLimits cover_limits{
    {std::chrono::seconds(10), std::chrono::seconds(10), std::chrono::seconds(60)}, 20 * 1024 * 1024};

enum class CoverOutcome { saved, refused, failed };

// Streams the image at `url` into `file`, written aside; `refused` when the server answers another status
// than 200, `failed` when the transfer fails, passes a limit, the file cannot be written, or its header is
// not one libvips reads or declares more than max_cover_side pixels on a side, and then no file is left and
// `why` (when given) says which in a few words. `ca_file`: certificate authorities trusted instead of the
// system's (empty: the system's). `bytes` (when given) receives the image saved, so that nothing needs to
// read the file back.
[[nodiscard]] CoverOutcome download_cover(const std::string& url, const std::filesystem::path& file,
                                          const CoverLimits& limits, const std::string& ca_file = {},
                                          std::string* why = nullptr, std::string* bytes = nullptr);

// Gives a listed song back from an earlier pack instead of fetching it: true when it filled in the song (its
// display texts, its cover and its audio), which then costs no request.
using KeepSong = std::function<bool(Song& song)>;

// Prints (through context.out) "\nFetching playlist information...", lists the playlist into `run` (unless
// `run` holds a listing already asked for, as list_playlist gives it), gives
// back what `keep` has, then describes every other video in one extractor run, keeping each record in its
// song and saving its cover as «song»_art.png in album_covers_dir; the videos whose failure was about
// formats are described again in one more run with the "best" format, and entries the listing shows gone
// are not asked for. When the listing gave fewer entries than the playlist holds, the songs of
// `earlier_songs` (the earlier pack's) it did not give are taken back through `keep` after the listed ones.
// False, after its error line, only when the listing failed; a single video's failure only ends that
// video's console line. When YouTube refuses, nothing more is asked and the pass ends with the line
// refusal_stop_line gives. With a `feed`, an audio pass works beside this one: each song is handed on once
// its line is written, and a refusal the audio pass meets stops the describing too.
[[nodiscard]] bool download_playlist_album_covers(const RunContext& context, const std::string& url,
                                    const std::filesystem::path& album_covers_dir, PlaylistRun& run,
                                    const KeepSong& keep = {}, const std::vector<PackedSong>& earlier_songs = {},
                                    SongFeed* feed = nullptr);

// The one line that tells of YouTube's refusal in `run`, and how many songs it kept out; never fails.
std::string refusal_stop_line(const PlaylistRun& run);

}  // namespace songcrate

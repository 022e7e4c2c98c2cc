// The first pass over a playlist: each video's display title, artist and cover image, and the metadata file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/http.h"
#include "common/types.h"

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
// not one libvips reads or declares more than max_cover_side pixels on a side, and then no file is left.
CoverOutcome download_cover(const std::string& url, const std::filesystem::path& file, const CoverLimits& limits);

// What the covers pass found: whether the pass itself succeeded, and the records gathered.
struct CoversPassResult {
  bool ok = false;
  std::vector<SongMetadata> songs;
};

// Lists the playlist, saves «song»_art.png covers into album_covers_dir and writes the records to
// metadata_file; a failure of the pass itself prints its error line and gives ok = false with the records
// gathered so far (a single video's failure only ends that video's console line).
CoversPassResult download_playlist_album_covers(
    const std::string& url, const std::filesystem::path& album_covers_dir, const std::filesystem::path& metadata_file);

}  // namespace songcrate

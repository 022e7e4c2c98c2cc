// The first pass over a playlist: each video's display title, artist and cover image, and the metadata file.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/types.h"

namespace songcrate {

// Lists the playlist, saves «song»_art.png covers into album_covers_dir and writes metadata.json two folders
// above it; a failure of the pass itself prints its error line and gives false with the records gathered so
// far (a single video's failure only ends that video's console line).
std::pair<bool, std::vector<SongMetadata>> download_playlist_album_covers(
    const std::string& url, const std::filesystem::path& album_covers_dir);

}  // namespace songcrate

// The metadata file: where it lies, and its text (the songs' display records as one ASCII-only JSON line).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/types.h"

namespace songcrate {

// One JSON array of {"filename", "title", "artist"} objects on one line, every non-ASCII character as a
// \u escape; cannot fail (invalid UTF-8 bytes come out as U+FFFD).
std::string metadata_file_text(const std::vector<SongMetadata>& songs);

// «pack»/vehicles/metadata.json for the pack's album_covers_dir (two folders above it); cannot fail.
std::filesystem::path metadata_file_path(const std::filesystem::path& album_covers_dir);

}  // namespace songcrate

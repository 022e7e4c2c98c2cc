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

}  // namespace songcrate

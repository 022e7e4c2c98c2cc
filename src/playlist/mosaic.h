// The playlist's own cover: a 2x2 mosaic of four song covers, saved as PNG.
#pragma once

#include <filesystem>
#include <string>

namespace songcrate {

// Pastes four of the "*_art.png" covers in album_covers_dir (drawn at random from four or more, the list
// repeated in order from fewer) as 250x250 tiles on a black 500x500 RGB canvas and saves it as PNG at
// output_path; false, with nothing printed, when there is no cover or any chosen cover (one declaring more
// than max_cover_side pixels on a side included), the scaling or the save fails. playlist_name is not used.
bool create_playlist_cover(const std::filesystem::path& album_covers_dir, const std::filesystem::path& output_path,
                           const std::string& playlist_name);

}  // namespace songcrate

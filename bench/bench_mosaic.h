// The playlist mosaic of the "*_art.png" covers in a folder, in listing order, saved at `out`: what a run
// does with its songs' covers, for the bench drivers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "common/files.h"
#include "pack/song_files.h"
#include "platform/file_tree.h"
#include "playlist/mosaic.h"

inline bool bench_mosaic(const std::filesystem::path& covers, const std::filesystem::path& out) {
  std::vector<std::filesystem::path> files;
  for (const auto& name : songcrate::names_in(covers).value_or(std::vector<std::filesystem::path>{}))
    if (songcrate::path_utf8(name).ends_with(songcrate::cover_suffix)) files.push_back(covers / name);
  const auto mosaic = songcrate::create_playlist_cover(files.size(), [&](std::size_t i) -> std::optional<std::string> {
    std::string ignored;
    return songcrate::read_file_bytes(files.at(i), std::uintmax_t{1} << 31, &ignored);
  });
  return mosaic && songcrate::write_file_bytes(out, *mosaic);
}

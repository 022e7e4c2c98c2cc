// The playlist's own cover: a 2x2 mosaic of four song covers, as PNG.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace songcrate {

// Gives the bytes of cover `index` (counted from 0), or nothing when it cannot be read.
using CoverBytes = std::function<std::optional<std::string>(std::size_t index)>;

// Pastes four of `count` covers (drawn at random from four or more, the list repeated in order from fewer)
// as 250x250 tiles on a black 500x500 RGB canvas and gives it as PNG bytes; nothing, with nothing printed,
// when there is no cover or any chosen cover cannot be read or decoded (one declaring more than
// max_cover_side pixels on a side included), or the scaling or the encoding fails.
[[nodiscard]] std::optional<std::string> create_playlist_cover(std::size_t count, const CoverBytes& cover);

}  // namespace songcrate

// Cover images from the network: libvips set up for hostile input, and a cover judged from its header.
#pragma once

#include <filesystem>
#include <string_view>

namespace songcrate {

// The most pixels a cover may declare on either side: a larger one would cost the mosaic, and the game that
// loads it as a texture, memory out of proportion to a 250-pixel tile.
inline constexpr int max_cover_side = 4096;

// Starts libvips once per process, with the loaders it does not trust with hostile input switched off and
// its warnings kept from the console; false when it cannot start.
[[nodiscard]] bool image_library_ready();

// True when libvips can read the image's header and the image declares at most max_cover_side pixels on
// each side; no pixel is decoded. False for anything else, a file that cannot be opened included.
bool cover_acceptable(const std::filesystem::path& file);

// The same judgement of an image held in memory (a cover taken back from an earlier pack); never fails.
bool cover_bytes_acceptable(std::string_view bytes);

}  // namespace songcrate

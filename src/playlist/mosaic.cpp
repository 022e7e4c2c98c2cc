#include "playlist/mosaic.h"

#include <algorithm>
#include <array>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include <vips/vips8>

#include "base/random.h"
#include "base/text.h"
#include "pack/cover_image.h"

namespace songcrate {

namespace {


constexpr int tile_size = 250;

// Four of `count` covers: a random ordered draw without repeats from four or more, else the list repeated in
// order.
std::array<std::size_t, 4> choose_four(std::size_t count) {
  std::vector<std::size_t> covers(count);
  for (std::size_t i = 0; i < count; ++i) covers[i] = i;
  std::array<std::size_t, 4> chosen{};
  if (count >= chosen.size()) {
    auto& random = random_engine();
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      std::uniform_int_distribution<std::size_t> pick(i, count - 1);
      std::swap(covers[i], covers[pick(random)]);
      chosen[i] = covers[i];
    }
  } else {
    for (std::size_t i = 0; i < chosen.size(); ++i) chosen[i] = covers[i % count];
  }
  return chosen;
}

// One cover as a 250x250 8-bit sRGB tile without alpha; nothing when it declares more than max_cover_side
// pixels on a side. libvips throws vips::VError when the image cannot be decoded.
std::optional<vips::VImage> make_tile(const std::string& cover) {
  // From memory: the format is told by content alone. Sequential access: the pixels stream through the
  // scaling a strip at a time, never decoded whole.
  auto image = vips::VImage::new_from_source(
      vips::VSource::new_from_memory(cover.data(), cover.size()), "",
      vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
  // The bound every cover is held to on arrival holds here too.
  if (image.width() > max_cover_side || image.height() > max_cover_side) return std::nullopt;
  image = image.colourspace(VIPS_INTERPRETATION_sRGB);
  if (image.has_alpha()) image = image.flatten(vips::VImage::option()->set("background", std::vector<double>{0, 0, 0}));
  image = image.cast(VIPS_FORMAT_UCHAR);
  // gap 0: the whole reduction goes through the Lanczos3 kernel, without a box pre-shrink.
  return image.resize(static_cast<double>(tile_size) / image.width(),
                      vips::VImage::option()
                          ->set("vscale", static_cast<double>(tile_size) / image.height())
                          ->set("kernel", VIPS_KERNEL_LANCZOS3)
                          ->set("gap", 0.0));
}

}  // namespace

std::optional<std::string> create_playlist_cover(std::size_t count, const CoverBytes& cover) {
  if (count == 0 || !image_library_ready()) return std::nullopt;
  const auto chosen = choose_four(count);
  // The chosen covers' bytes live until the canvas is encoded: libvips reads them only then.
  std::array<std::optional<std::string>, 4> bytes;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    bytes[i] = cover(chosen[i]);
    if (!bytes[i]) return std::nullopt;
  }
  try {
    auto canvas = vips::VImage::black(2 * tile_size, 2 * tile_size, vips::VImage::option()->set("bands", 3))
                      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      const auto tile = make_tile(*bytes[i]);
      if (!tile) return std::nullopt;
      const int x = static_cast<int>(i % 2) * tile_size;
      const int y = static_cast<int>(i / 2) * tile_size;
      canvas = canvas.insert(*tile, x, y);
    }
    void* png = nullptr;
    std::size_t size = 0;
    canvas.write_to_buffer(".png", &png, &size);
    std::string encoded(static_cast<const char*>(png), size);
    g_free(png);
    return encoded;
  } catch (const std::exception&) {
    vips_error_clear();
    return std::nullopt;
  }
}

}  // namespace songcrate

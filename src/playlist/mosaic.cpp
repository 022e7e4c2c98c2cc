#include "playlist/mosaic.h"

#include <algorithm>
#include <array>
#include <exception>
#include <system_error>
#include <vector>

#include <vips/vips8>

#include "common/files.h"
#include "base/random.h"
#include "base/text.h"
#include "pack/cover_image.h"
#include "pack/song_files.h"
#include "platform/file_tree.h"
#include "platform/long_path.h"

namespace songcrate {

namespace {

namespace fs = std::filesystem;

constexpr int tile_size = 250;

// The cover files in listing order; the mosaic itself ends in "_playlist.png" and so is never among them.
std::vector<fs::path> list_covers(const fs::path& album_covers_dir) {
  std::vector<fs::path> covers;
  for (const fs::path& entry : names_in(album_covers_dir).value_or(std::vector<fs::path>{})) {
    std::string name = path_utf8(entry);
    if (name.ends_with(cover_suffix) && !name.starts_with(".")) covers.push_back(album_covers_dir / entry);
  }
  return covers;
}

// Four covers: a random ordered draw without repeats from four or more, else the list repeated in order.
std::array<fs::path, 4> choose_four(std::vector<fs::path> covers) {
  std::array<fs::path, 4> chosen;
  if (covers.size() >= chosen.size()) {
    auto& random = random_engine();
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      std::uniform_int_distribution<std::size_t> pick(i, covers.size() - 1);
      std::swap(covers[i], covers[pick(random)]);
      chosen[i] = covers[i];
    }
  } else {
    for (std::size_t i = 0; i < chosen.size(); ++i) chosen[i] = covers[i % covers.size()];
  }
  return chosen;
}

// One cover as a 250x250 8-bit sRGB tile without alpha; throws vips::VError when it cannot be decoded or
// declares more than max_cover_side pixels on a side.
vips::VImage make_tile(const fs::path& cover) {
  // A source rather than a file name: the format is told by content alone, and brackets in a song name are
  // never taken for load options.
  auto source = vips::VSource::new_from_file(path_utf8(long_path(cover)).c_str());
  // Sequential access: the pixels stream through the scaling a strip at a time, never decoded whole.
  auto image = vips::VImage::new_from_source(
      source, "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_TRUNCATED));
  // Any "*_art.png" in the folder is drawn from, so the bound every cover is held to on arrival holds here too.
  if (image.width() > max_cover_side || image.height() > max_cover_side) throw vips::VError("cover too large");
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

bool create_playlist_cover(const fs::path& album_covers_dir, const fs::path& output_path, const std::string&) {
  auto covers = list_covers(album_covers_dir);
  if (covers.empty() || !image_library_ready()) return false;
  try {
    const auto chosen = choose_four(std::move(covers));
    auto canvas = vips::VImage::black(2 * tile_size, 2 * tile_size, vips::VImage::option()->set("bands", 3))
                      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      const int x = static_cast<int>(i % 2) * tile_size;
      const int y = static_cast<int>(i / 2) * tile_size;
      canvas = canvas.insert(make_tile(chosen[i]), x, y);
    }
    void* png = nullptr;
    std::size_t size = 0;
    canvas.write_to_buffer(".png", &png, &size);
    const bool saved = write_file_bytes(output_path, std::string_view(static_cast<const char*>(png), size));
    g_free(png);
    return saved;
  } catch (const std::exception&) {
    vips_error_clear();
    return false;
  }
}

}  // namespace songcrate

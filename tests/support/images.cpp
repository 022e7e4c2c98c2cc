#include "support/images.h"

#include <stdexcept>

#include <glib.h>

#include "support/files.h"

namespace songcrate::test {
namespace {

void start_image_library() {
  static const bool started = VIPS_INIT("songcrate_tests") == 0;
  if (!started) throw std::runtime_error("libvips could not start");
}

}  // namespace

vips::VImage solid_image(int width, int height, const std::vector<double>& pixel) {
  start_image_library();
  auto interpretation = VIPS_INTERPRETATION_sRGB;
  return (vips::VImage::black(width, height, vips::VImage::option()->set("bands", static_cast<int>(pixel.size()))) +
          pixel)
      .cast(VIPS_FORMAT_UCHAR)
      .copy(vips::VImage::option()->set("interpretation", interpretation));
}

std::string encoded_image(const vips::VImage& image, const char* suffix) {
  start_image_library();
  void* data = nullptr;
  std::size_t size = 0;
  image.write_to_buffer(suffix, &data, &size);
  std::string bytes(static_cast<const char*>(data), size);
  g_free(data);
  return bytes;
}

std::vector<double> pixel_at(const std::filesystem::path& file, int x, int y) {
  start_image_library();
  // From the bytes, not the name: libvips would answer a second read of a rewritten file from its cache.
  const std::string bytes = read_file(file);
  return vips::VImage::new_from_buffer(bytes, "").getpoint(x, y);
}

}  // namespace songcrate::test

#include "support/images.h"

#include <stdexcept>
#include <string_view>

#include <glib.h>

#include "support/files.h"

namespace songcrate::test {
namespace {

void start_image_library() {
  static const bool started = VIPS_INIT("songcrate_tests") == 0;
  if (!started) throw std::runtime_error("libvips could not start");
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::uint32_t adler32(std::string_view bytes) {
  std::uint32_t a = 1, b = 0;
  for (unsigned char byte : bytes) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

std::string big_endian(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

std::string chunk(const std::string& type, const std::string& data) {
  return big_endian(static_cast<std::uint32_t>(data.size())) + type + data + big_endian(crc32(type + data));
}

}  // namespace

std::string tagged_png(const std::string& tag) {
  return encoded_image(solid_image(1, 1, {90, 120, 150}), ".png") + tag;
}

std::string png_declaring(std::uint32_t width, std::uint32_t height) {
  // The first row (filter byte and zeros) as one stored deflate block, in a zlib stream.
  const std::string row(1 + 3 * static_cast<std::size_t>(width) > 60000 ? 60000 : 1 + 3 * width, '\0');
  const auto length = static_cast<std::uint16_t>(row.size());
  std::string stream = "\x78\x01\x01";
  stream += {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8),
             static_cast<char>(~length & 0xFF), static_cast<char>((~length >> 8) & 0xFF)};
  stream += row + big_endian(adler32(row));
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         chunk("IHDR", big_endian(width) + big_endian(height) + std::string("\x08\x02\x00\x00\x00", 5)) +
         chunk("IDAT", stream) + chunk("IEND", "");
}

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

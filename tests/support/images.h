// Small images for the cover tests, made and read back with libvips.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips8>

namespace songcrate::test {

// An 8-bit image of one colour; three values give RGB, four RGBA.
vips::VImage solid_image(int width, int height, const std::vector<double>& pixel);

// The image encoded in the format of `suffix` (".png", ".jpg", ".webp", ".gif").
std::string encoded_image(const vips::VImage& image, const char* suffix);

// The pixel values at (x, y) of an image file.
std::vector<double> pixel_at(const std::filesystem::path& file, int x, int y);

}  // namespace songcrate::test

// Small images for the cover tests, made and read back with libvips.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <vips/vips8>

namespace songcrate::test {

// An 8-bit image of one colour; three values give RGB, four RGBA.
vips::VImage solid_image(int width, int height, const std::vector<double>& pixel);

// The image encoded in the format of `suffix` (".png", ".jpg", ".webp", ".gif").
std::string encoded_image(const vips::VImage& image, const char* suffix);

// A 1x1 PNG that every reader takes, with `tag` after its end: files of different tags differ, and a copy
// that is not exact shows.
std::string tagged_png(const std::string& tag);

// A PNG whose header declares width x height 8-bit RGB pixels but which holds at most one row of them: what
// a hostile server sends to make a reader that believes the header allocate the whole image.
std::string png_declaring(std::uint32_t width, std::uint32_t height);

// The pixel values at (x, y) of an image file.
std::vector<double> pixel_at(const std::filesystem::path& file, int x, int y);

}  // namespace songcrate::test

// The playlist mosaic: which covers fill the four tiles, how each is scaled and flattened, and failures.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/text.h"
#include "playlist/mosaic.h"
#include "support/captured_output.h"
#include "support/files.h"
#include "support/images.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using Colour = std::vector<double>;
using test::encoded_image;
using test::pixel_at;
using test::read_file;
using test::solid_image;
using test::write_file;

const Colour red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255}, white{255, 255, 255}, black{0, 0, 0},
    yellow{255, 255, 0}, cyan{0, 255, 255}, magenta{255, 0, 255}, grey{128, 128, 128};

// Cover files in the order the folder listing gives them.
std::vector<std::string> listed_covers(const fs::path& covers) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(covers)) {
    auto name = path_utf8(entry.path().filename());
    if (name.ends_with("_art.png")) names.push_back(name);
  }
  return names;
}

struct CoverFolder {
  test::TempDir scratch;
  fs::path covers = scratch.path / "album_covers";
  fs::path mosaic = covers / "mix_playlist.png";

  CoverFolder() { fs::create_directories(covers); }

  void add(const std::string& name, const std::string& bytes) const { write_file(covers / name, bytes); }
  void add_png(const std::string& song, const Colour& colour) const {
    add(song + "_art.png", encoded_image(solid_image(40, 30, colour), ".png"));
  }
  // The mosaic of the covers in listing order, saved where the pack would hold it.
  bool make() const {
    std::vector<fs::path> files;
    for (const std::string& name : listed_covers(covers)) files.push_back(covers / name);
    const auto made = create_playlist_cover(files.size(), [&](std::size_t i) -> std::optional<std::string> {
      if (!fs::is_regular_file(files.at(i))) return std::nullopt;
      return read_file(files.at(i));
    });
    if (made) write_file(mosaic, *made);
    return made.has_value();
  }
};

bool close_to(const Colour& actual, const Colour& expected, double tolerance = 2) {
  if (actual.size() != expected.size()) return false;
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (std::abs(actual[i] - expected[i]) > tolerance) return false;
  return true;
}

std::string text_of(const Colour& colour) {
  std::string text;
  for (double v : colour) text += std::to_string(static_cast<int>(v)) + " ";
  return text;
}

// The colour at the centre of each tile, in pasting order: top left, top right, bottom left, bottom right.
std::vector<Colour> tile_colours(const fs::path& mosaic) {
  auto image = vips::VImage::new_from_buffer(read_file(mosaic), "").copy_memory();
  return {image.getpoint(125, 125), image.getpoint(375, 125), image.getpoint(125, 375), image.getpoint(375, 375)};
}

TEST(PlaylistCover, FewerThanFourCoversRepeatInListingOrder) {
  const std::vector<std::pair<std::string, Colour>> songs = {{"a", red}, {"b", green}, {"c", blue}};
  for (std::size_t count = 1; count <= songs.size(); ++count) {
    SCOPED_TRACE(count);
    CoverFolder folder;
    std::map<std::string, Colour> colour_of;
    for (std::size_t i = 0; i < count; ++i) {
      folder.add_png(songs[i].first, songs[i].second);
      colour_of[songs[i].first + "_art.png"] = songs[i].second;
    }
    // Neither an earlier mosaic nor files of other names count as covers; the old mosaic is replaced.
    write_file(folder.mosaic, encoded_image(solid_image(8, 8, white), ".png"));
    folder.add("other_art.jpg", encoded_image(solid_image(8, 8, yellow), ".jpg"));
    folder.add("notes.txt", "not a cover");

    ASSERT_TRUE(folder.make());
    const auto listed = listed_covers(folder.covers);
    ASSERT_EQ(listed.size(), count);
    auto tiles = tile_colours(folder.mosaic);
    for (std::size_t t = 0; t < 4; ++t)
      EXPECT_TRUE(close_to(tiles[t], colour_of[listed[t % count]])) << "tile " << t << ": " << text_of(tiles[t]);

    EXPECT_EQ(read_file(folder.mosaic).substr(0, 8), "\x89PNG\r\n\x1a\n");
    auto mosaic = vips::VImage::new_from_buffer(read_file(folder.mosaic), "");
    EXPECT_EQ(mosaic.width(), 500);
    EXPECT_EQ(mosaic.height(), 500);
    EXPECT_EQ(mosaic.bands(), 3);
    EXPECT_EQ(mosaic.format(), VIPS_FORMAT_UCHAR);
  }
}

TEST(PlaylistCover, NoCoversGiveNoMosaic) {
  CoverFolder folder;
  folder.add("song.png", encoded_image(solid_image(8, 8, red), ".png"));
  EXPECT_FALSE(folder.make());
  EXPECT_FALSE(fs::exists(folder.mosaic));
  EXPECT_FALSE(create_playlist_cover(1, [](std::size_t) { return std::nullopt; }));
}

TEST(PlaylistCover, SevenCoversGiveFourDifferentOnesAtRandom) {
  CoverFolder folder;
  const std::vector<Colour> colours = {red, green, blue, white, yellow, cyan, magenta};
  for (std::size_t i = 0; i < colours.size(); ++i) folder.add_png("song" + std::to_string(i), colours[i]);

  std::set<std::vector<std::size_t>> draws;
  std::set<std::size_t> seen;
  for (int run = 0; run < 20; ++run) {
    ASSERT_TRUE(folder.make());
    std::vector<std::size_t> draw;
    for (const auto& tile : tile_colours(folder.mosaic)) {
      std::size_t found = colours.size();
      for (std::size_t i = 0; i < colours.size(); ++i)
        if (close_to(tile, colours[i])) found = i;
      ASSERT_LT(found, colours.size()) << text_of(tile);
      draw.push_back(found);
      seen.insert(found);
    }
    EXPECT_EQ(std::set<std::size_t>(draw.begin(), draw.end()).size(), 4u) << "a cover drawn twice";
    draws.insert(draw);
  }
  EXPECT_GT(draws.size(), 1u) << "every run drew the same covers";
  EXPECT_EQ(seen.size(), colours.size()) << "some cover is never drawn";
}

TEST(PlaylistCover, WideCoverIsSqueezedNotCropped) {
  CoverFolder folder;
  // 640x360: the left quarter red, the rest blue. Squeezed to 250 wide, the red band is 62 pixels wide and
  // runs the full height; a centre crop would leave 14 pixels of it, a letterbox black bands.
  auto cover = solid_image(640, 360, blue).insert(solid_image(160, 360, red), 0, 0);
  folder.add("wide_art.png", encoded_image(cover, ".png"));
  ASSERT_TRUE(folder.make());
  for (int y : {2, 125, 247}) {
    SCOPED_TRACE(y);
    EXPECT_TRUE(close_to(pixel_at(folder.mosaic, 30, y), red, 4));
    EXPECT_TRUE(close_to(pixel_at(folder.mosaic, 55, y), red, 12));
    EXPECT_TRUE(close_to(pixel_at(folder.mosaic, 70, y), blue, 12));
    EXPECT_TRUE(close_to(pixel_at(folder.mosaic, 247, y), blue, 4));
  }
}

TEST(PlaylistCover, CoversAreReadByContentAndFlattenedOnBlack) {
  struct Case {
    const char* what;
    std::string bytes;
    Colour tile;
    double tolerance;
  };
  const Case cases[] = {
      {"WebP named .png", encoded_image(solid_image(64, 64, green), ".webp"), green, 6},
      {"JPEG named .png", encoded_image(solid_image(64, 64, blue), ".jpg"), blue, 8},
      {"GIF named .png", encoded_image(solid_image(64, 64, red), ".gif"), red, 4},
      {"half-transparent red", encoded_image(solid_image(64, 64, {255, 0, 0, 128}), ".png"), {128, 0, 0}, 3},
      {"transparent white", encoded_image(solid_image(64, 64, {255, 255, 255, 0}), ".png"), black, 2},
      {"grey scale", encoded_image(solid_image(64, 64, {200}), ".png"), {200, 200, 200}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CoverFolder folder;
    folder.add("song_art.png", c.bytes);
    ASSERT_TRUE(folder.make());
    for (const auto& tile : tile_colours(folder.mosaic)) EXPECT_TRUE(close_to(tile, c.tile, c.tolerance)) << text_of(tile);
  }
}

TEST(PlaylistCover, ABrokenCoverFailsTheMosaicSilently) {
  const std::string jpeg = encoded_image(solid_image(256, 256, red), ".jpg");
  const std::pair<const char*, std::string> cases[] = {
      {"text", "<html>not found</html>"},
      {"empty file", ""},
      {"truncated JPEG", jpeg.substr(0, jpeg.size() / 2)},
      // A picture in a format libvips reads only with a loader it does not trust with hostile input.
      {"PPM", "P3\n2 2\n255\n0 255 0  0 255 0  0 255 0  0 255 0\n"},
      // More pixels on a side than any cover that is kept on arrival.
      {"4097 pixels wide", encoded_image(solid_image(4097, 1, red), ".png")},
      {"4097 pixels high", encoded_image(solid_image(1, 4097, red), ".png")},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    CoverFolder folder;
    folder.add_png("good", green);
    folder.add("broken_art.png", bytes);
    bool made = true;
    const test::CapturedOutput printed = test::captured_output([&] { made = folder.make(); });
    const std::string& out = printed.out;
    const std::string& err = printed.err;
    EXPECT_FALSE(made);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_FALSE(fs::exists(folder.mosaic));
  }
}

}  // namespace
}  // namespace songcrate

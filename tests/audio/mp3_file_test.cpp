// Reading song files: play length against ffprobe, the ID3v2 title and artist, and files that are no MP3.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "audio/mp3_file.h"
#include "support/files.h"
#include "support/extractor_fixture.h"
#include "support/images.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

// ffprobe's play length of the file, cut to whole seconds.
int ffprobe_seconds(const fs::path& file) {
  auto run = run_process("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                     file.string()});
  EXPECT_TRUE(run.succeeded()) << run.error;
  return static_cast<int>(std::trunc(std::stod(run.out)));
}

TEST(Mp3File, DurationMatchesFfprobeCut) {
  struct Case {
    const char* what;
    double seconds;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"CBR with its Info header", 3.6, {"-b:a", "128k"}},
      {"CBR without a header, length from the bit rate", 2.7, {"-b:a", "96k", "-write_xing", "0"}},
      {"VBR", 4.5, {"-q:a", "4"}},
      {"VBR over a minute", 61.5, {"-q:a", "9", "-ar", "22050"}},
  };
  test::TempDir scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = scratch.path / "song.mp3";
    test::make_fixture_media(file, c.seconds, c.options);
    const int expected = ffprobe_seconds(file);
    EXPECT_EQ(expected, static_cast<int>(c.seconds));
    EXPECT_EQ(get_mp3_duration(file), expected);
    EXPECT_TRUE(read_mp3_info(file).is_mp3);
  }
}

TEST(Mp3File, TitleAndArtistComeFromTheId3v2Frames) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string title;
    std::string artist;
  };
  const Case cases[] = {
      {"ID3v2.4, UTF-8", {"-metadata", "title=Café \"Live\"", "-metadata", "artist=Björk"}, "Café \"Live\"", "Björk"},
      {"ID3v2.3, UTF-16", {"-id3v2_version", "3", "-metadata", "title=日本の歌", "-metadata", "artist=X"},
       "日本の歌", "X"},
      {"only an artist", {"-metadata", "artist=Solo"}, "", "Solo"},
      {"a tag without title or artist", {}, "", ""},
      {"no tag at all", {"-write_id3v2", "0"}, "", ""},
  };
  test::TempDir scratch;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = scratch.path / "song.mp3";
    test::make_fixture_media(file, 1.2, c.options);
    auto info = read_mp3_info(file);
    EXPECT_TRUE(info.is_mp3);
    EXPECT_EQ(info.title, c.title);
    EXPECT_EQ(info.artist, c.artist);
    EXPECT_EQ(info.seconds, 1);
  }
}

TEST(Mp3File, WhatIsNoMp3Lasts180Seconds) {
  test::TempDir scratch;
  const std::pair<const char*, std::string> cases[] = {
      {"text", "<html>Video unavailable</html>\n"},
      {"empty", ""},
      {"PNG image", test::encoded_image(test::solid_image(32, 32, {255, 0, 0}), ".png")},
      {"JPEG image", test::encoded_image(test::solid_image(32, 32, {0, 0, 255}), ".jpg")},
      {"ID3 tag alone", std::string("ID3\x03\x00\x00\x00\x00\x00\x00", 10)},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    auto file = scratch.path / "song.mp3";
    test::write_file(file, bytes);
    EXPECT_EQ(get_mp3_duration(file), 180);
    auto info = read_mp3_info(file);
    EXPECT_FALSE(info.is_mp3);
    EXPECT_EQ(info.title, "");
  }
  EXPECT_EQ(get_mp3_duration(scratch.path / "missing.mp3"), 180);
}

}  // namespace
}  // namespace songcrate

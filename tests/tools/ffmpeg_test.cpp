#include "tools/ffmpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/audio_fixture.h"
#include "support/environment.h"

namespace songcrate {
namespace {

std::vector<std::int16_t> ramp(std::size_t count) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::int16_t>((i * 37) & 0xFFFF);
  return samples;
}

TEST(FfmpegProbe, PresentOnThePathAndAbsentWithoutIt) {
  EXPECT_TRUE(ffmpeg_probe());
  test::TempDir empty;
  {
    test::PathOverride path(empty.path.string());
    EXPECT_FALSE(ffmpeg_probe());
  }
  EXPECT_TRUE(ffmpeg_probe());  // PATH is back
}

TEST(FfmpegDecode, HandsOverTheTrackAsRawSamplesInChunks) {
  test::TempDir folder;
  auto samples = ramp(200000);  // larger than a pipe's buffer, so it arrives in several chunks
  auto input = folder.path / utf8_path("in put \xC3\xA9.wav");
  test::write_wav(input, samples);

  std::string received;
  int chunks = 0;
  ASSERT_TRUE(ffmpeg_decode_samples(input, [&](std::string_view chunk) {
    received += chunk;
    ++chunks;
  }));
  EXPECT_GT(chunks, 1);
  EXPECT_EQ(received, test::s16le_bytes(samples));
}

TEST(FfmpegDecode, FailsOnAnUndecodableOrMissingInputOrNoProgram) {
  test::TempDir folder;
  test::write_file(folder.path / "garbage.mp3", std::string(5000, '\x5A'));
  auto ignore = [](std::string_view) {};
  EXPECT_FALSE(ffmpeg_decode_samples(folder.path / "garbage.mp3", ignore));
  EXPECT_FALSE(ffmpeg_decode_samples(folder.path / "missing.mp3", ignore));

  test::write_wav(folder.path / "fine.wav", ramp(100));
  test::PathOverride path(folder.path.string());
  EXPECT_FALSE(ffmpeg_decode_samples(folder.path / "fine.wav", ignore));
}

// Without being told to overwrite, ffmpeg asks first, and a child has nobody to answer it.
TEST(FfmpegBassTrack, FiltersTheInputIntoAnMp3ReplacingAnOlderFile) {
  test::TempDir folder;
  // A loud 3 kHz tone: the 10 Hz low-pass leaves next to nothing of it.
  std::vector<std::int16_t> tone(44100);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(i % 14 < 7 ? 16000 : -16000);
  test::write_wav(folder.path / "tone.wav", tone);
  auto bass = folder.path / "tone_bass.mp3";
  test::write_file(bass, "old content");

  ASSERT_TRUE(ffmpeg_bass_track(folder.path / "tone.wav", bass));
  std::string bytes = test::read_file(bass);
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes.substr(0, 3), "ID3");  // an MP3, chosen by the extension
  EXPECT_EQ(bytes.find("old content"), std::string::npos);

  std::string pcm;
  ASSERT_TRUE(ffmpeg_decode_samples(bass, [&](std::string_view chunk) { pcm += chunk; }));
  ASSERT_GE(pcm.size(), tone.size() * 2);  // the encoder pads, never cuts
  int peak = 0;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    auto s = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(pcm[i]) |
                                                                  (static_cast<unsigned char>(pcm[i + 1]) << 8)));
    peak = std::max(peak, std::abs(static_cast<int>(s)));
  }
  EXPECT_LT(peak, 1600);  // more than 20 dB below the input
}

TEST(FfmpegBassTrack, FailsOnAMissingInputOrNoProgram) {
  test::TempDir folder;
  EXPECT_FALSE(ffmpeg_bass_track(folder.path / "missing.mp3", folder.path / "missing_bass.mp3"));
  EXPECT_FALSE(std::filesystem::exists(folder.path / "missing_bass.mp3"));

  test::write_wav(folder.path / "fine.wav", ramp(100));
  test::PathOverride path(folder.path.string());
  EXPECT_FALSE(ffmpeg_bass_track(folder.path / "fine.wav", folder.path / "fine_bass.mp3"));
}

}  // namespace
}  // namespace songcrate

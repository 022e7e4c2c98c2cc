#include "tools/ffmpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <taglib/mpegfile.h>

#include "audio/mp3_file.h"
#include "base/text.h"
#include "platform/process.h"
#include "support/files.h"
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

namespace songcrate {
namespace {

namespace fs = std::filesystem;

// A three-second tone made by ffmpeg itself in the given codec.
fs::path tone(const fs::path& folder, const std::string& name, const std::vector<std::string>& codec_args) {
  const fs::path file = folder / name;
  std::vector<std::string> args = {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=3"};
  args.insert(args.end(), codec_args.begin(), codec_args.end());
  args.push_back(file.string());
  EXPECT_TRUE(run_process("ffmpeg", args).succeeded()) << name;
  return file;
}

int bitrate_of(const fs::path& file) {
  TagLib::MPEG::File mp3(file.c_str());
  return mp3.isValid() && mp3.audioProperties() != nullptr ? mp3.audioProperties()->bitrate() : 0;
}

// A download becomes the song's MP3 as yt-dlp's extraction made it: encoded at 192 kbit/s, unless its stream
// is MP3 already, which is copied at its own rate; one ffmpeg cannot read leaves no file and says why.
TEST(FfmpegToMp3, EncodesAt192OrCopiesAnMp3Stream) {
  test::TempDir folder;
  struct Case {
    const char* what;
    fs::path input;
    std::string codec;  // as the extractor reports it
    int bitrate;        // of the result; 0: no result
  };
  const std::vector<Case> cases = {
      {"AAC in M4A", tone(folder.path, "in.m4a", {"-c:a", "aac"}), "mp4a.40.2", 192},
      {"MP3 at 128", tone(folder.path, "in.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}), "mp3", 128},
      {"codec not known", tone(folder.path, "in.webm", {"-c:a", "libopus"}), "NA", 192},
      {"not media", folder.path / "garbage.m4a", "mp4a.40.2", 0},
  };
  test::write_file(folder.path / "garbage.m4a", std::string(5000, '\x5A'));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path output = folder.path / utf8_path("Song \xC3\xA9: one.mp3");
    std::string error;
    EXPECT_EQ(ffmpeg_to_mp3(c.input, c.codec, output, &error), c.bitrate != 0);
    if (c.bitrate == 0) {
      EXPECT_FALSE(fs::exists(output));
      EXPECT_FALSE(error.empty());
      continue;
    }
    // TagLib counts the tags in over so short a file: a kbit/s or two more.
    EXPECT_NEAR(bitrate_of(output), c.bitrate, 4);
    const Mp3Info info = read_mp3_info(output);
    EXPECT_TRUE(info.is_mp3);
    EXPECT_EQ(info.seconds, 3);
    fs::remove(output);
  }
}

}  // namespace
}  // namespace songcrate

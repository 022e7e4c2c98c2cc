#include "tools/ffmpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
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

// A limit fit for the song: the floor for a short one, more in proportion to a longer one's length, and an
// hour's worth when nobody told the length.
TEST(FfmpegTimeLimit, FloorPlusAShareOfTheSongsLength) {
  using std::chrono::seconds;
  const FfmpegTimeLimit limit{seconds(60), seconds(30)};
  EXPECT_EQ(ffmpeg_time_limit(limit, 0.5), seconds(60) + std::chrono::milliseconds(250));
  EXPECT_EQ(ffmpeg_time_limit(limit, 240.0), seconds(180));
  EXPECT_EQ(ffmpeg_time_limit(limit, 3 * 3600.0), seconds(60 + 90 * 60));
  for (const std::optional<double> unknown : {std::optional<double>(), std::optional<double>(0.0),
                                              std::optional<double>(-5.0), std::optional<double>(std::nan(""))})
    EXPECT_EQ(ffmpeg_time_limit(limit, unknown), seconds(60 + 30 * 60));
  EXPECT_EQ(ffmpeg_time_limit({}, std::nullopt), ffmpeg_default_time_limit);
}

// What a failed run tells in a few words: the disk being full wherever ffmpeg said it, else its last line
// that is more than "Conversion failed!", without the file name before it.
TEST(FfmpegFailure, TheCauseFfmpegGaveInAFewWords) {
  struct Case {
    const char* what;
    ProcessStatus status;
    std::string err;
    std::string reason;
  };
  const std::string input = "/music/source.0.m4a";
  const std::vector<Case> cases = {
      {"disk full before the last line", ProcessStatus::exited,
       "Stream mapping:\n  Stream #0:0 -> #0:0 (aac -> mp3)\n"
       "[mp3 @ 0x1] Error writing trailer of file:/music/One.mp3: No space left on device\n"
       "size=    1024kB time=00:01:00.00 bitrate= 139.8kbits/s speed=50x\nConversion failed!\n",
       "[mp3 @ 0x1] Error writing trailer of file:/music/One.mp3: No space left on device"},
      {"input not media", ProcessStatus::exited,
       "[mov,mp4 @ 0x2] moov atom not found\nfile:" + input + ": Invalid data found when processing input\n",
       "Invalid data found when processing input"},
      {"path without file:", ProcessStatus::exited, input + ": No such file or directory\r\n",
       "No such file or directory"},
      {"nothing said", ProcessStatus::exited, "Conversion failed!\n", "ffmpeg ended with exit status 1"},
      {"past its limit", ProcessStatus::timed_out, "", "ffmpeg did not finish within 2 s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult run;
    run.status = c.status;
    run.exit_code = 1;
    run.err = c.err;
    EXPECT_EQ(ffmpeg_failure(run, std::chrono::milliseconds(1500), {input, "/music/One.mp3"}), c.reason);
  }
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
    EXPECT_EQ(ffmpeg_to_mp3(c.input, c.codec, output, {}, &error), c.bitrate != 0);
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

namespace songcrate {
namespace {

namespace fs = std::filesystem;

// Which of the fixture's tones a stretch of samples holds, told by how often the wave crosses zero.
enum class Tone { low, high, off_topic };

Tone tone_of(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t count) {
  int crossings = 0;
  for (std::size_t i = from + 1; i < from + count; ++i) {
    if ((samples[i - 1] < 0) != (samples[i] < 0)) ++crossings;
  }
  // 20 ms holds about 18 crossings of 440 Hz, 26 of 660 Hz and 40 of 1000 Hz.
  const int per_20_ms = crossings * 882 / static_cast<int>(count);
  return per_20_ms < 22 ? Tone::low : per_20_ms < 33 ? Tone::high : Tone::off_topic;
}

std::vector<std::int16_t> decoded(const fs::path& file) {
  std::string pcm;
  EXPECT_TRUE(ffmpeg_decode_samples(file, [&](std::string_view chunk) { pcm += chunk; }));
  std::vector<std::int16_t> samples(pcm.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                                                      (static_cast<unsigned char>(pcm[2 * i + 1]) << 8)));
  }
  return samples;
}

// Five seconds of AAC, as a music video's stream comes: 440 Hz, then a second of 1000 Hz at 2 s, then 660 Hz
// from 3 s. The middle tone stands for the part that is cut.
fs::path two_tone_song(const fs::path& folder) {
  const fs::path file = folder / "video.m4a";
  const std::vector<std::string> args = {
      "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-f", "lavfi", "-i",
      "sine=frequency=1000:duration=1", "-f", "lavfi", "-i", "sine=frequency=660:duration=2", "-filter_complex",
      "[0][1][2]concat=n=3:v=0:a=1", "-c:a", "aac", file.string()};
  EXPECT_TRUE(run_process("ffmpeg", args).succeeded());
  return file;
}

// A cut falls on the sample its time names: the song is that much shorter, holds nothing of what was cut,
// and changes tone where the cut was joined. The length is counted on the decode, which leaves out the
// encoder's padding that ffprobe's container duration counts (some 30 ms). The same holds of an MP3 made
// from the audio a measurement decoded with those cuts.
TEST(FfmpegToMp3, CutsSpansOutSampleBySample) {
  test::TempDir folder;
  const fs::path input = two_tone_song(folder.path);
  struct Case {
    const char* what;
    std::vector<MediaSpan> cuts;
    double seconds;    // the song's length after the cuts
    double change_at;  // where 440 Hz gives way to 660 Hz
  };
  const std::vector<Case> cases = {
      {"the off-topic second", {{2, 3}}, 4, 2},
      {"an opening and the off-topic second", {{0, 0.5}, {2, 3}}, 3.5, 1.5},
      {"the off-topic second and the end", {{2, 3}, {4.25, 5.1}}, 3.25, 2},
  };
  constexpr std::size_t window = 882;  // 20 ms
  for (const Case& c : cases) {
    for (const bool through_measurement : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (through_measurement ? ", through the measurement's decoded audio" : ""));
      const fs::path output = folder.path / "song.mp3";
      std::string error;
      if (through_measurement) {
        const fs::path audio = folder.path / "decoded.nut";
        Loudness measured;
        ASSERT_TRUE(ffmpeg_measure_loudness(input, c.cuts, PeakKind::sample, &measured, &error,
                                            ffmpeg_default_time_limit, audio))
            << error;
        ASSERT_TRUE(ffmpeg_to_mp3(audio, std::string(decoded_audio_codec), output, {}, &error)) << error;
      } else {
        ASSERT_TRUE(ffmpeg_to_mp3(input, "mp4a.40.2", output, {c.cuts, 0}, &error)) << error;
      }
      const std::vector<std::int16_t> samples = decoded(output);
      EXPECT_NEAR(static_cast<double>(samples.size()) / decoded_sample_rate, c.seconds, 0.05);
      std::optional<double> change;
      // What the fixture's AAC encoder padded its end with (some 15 ms) is no tone and is left out.
      const auto song_end = static_cast<std::size_t>(c.seconds * decoded_sample_rate);
      for (std::size_t from = 0; from + window <= std::min(samples.size(), song_end); from += window / 2) {
        const Tone tone = tone_of(samples, from, window);
        EXPECT_NE(tone, Tone::off_topic) << "at " << static_cast<double>(from) / decoded_sample_rate << " s";
        if (tone == Tone::high && !change) change = static_cast<double>(from) / decoded_sample_rate;
      }
      ASSERT_TRUE(change.has_value());
      EXPECT_NEAR(*change, c.change_at, 0.05);
    }
  }
}

// A cut's time is the media's own, counted from its first sample as a player counts it, whatever timestamp
// its container starts at: Opus in WebM, as YouTube serves it, starts its codec delay (6.5 ms) before zero.
TEST(FfmpegToMp3, CutsAtTheMediasOwnTimeWhateverItsFirstTimestamp) {
  test::TempDir folder;
  const struct {
    const char* file;
    const char* codec;
    std::vector<std::string> args;
  } containers[] = {
      {"video.webm", "opus", {"-c:a", "libopus", "-b:a", "128k"}},
      {"video.m4a", "mp4a.40.2", {"-c:a", "aac", "-b:a", "128k"}},
  };
  for (const auto& container : containers) {
    SCOPED_TRACE(container.file);
    // A second of silence, then a tone: whatever is left of the silence after the cut shows how far it fell.
    const fs::path input = folder.path / container.file;
    std::vector<std::string> args = {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "aevalsrc=exprs='if(lt(t,1),0,0.5*sin(2*PI*t*440))':s=48000:d=3"};
    args.insert(args.end(), container.args.begin(), container.args.end());
    args.push_back(input.string());
    ASSERT_TRUE(run_process("ffmpeg", args).succeeded());
    const fs::path output = folder.path / "song.mp3";
    std::string error;
    ASSERT_TRUE(ffmpeg_to_mp3(input, container.codec, output, {{{0, 1}}, 0}, &error)) << error;
    const std::vector<std::int16_t> samples = decoded(output);
    const auto loud = std::find_if(samples.begin(), samples.end(), [](std::int16_t s) { return std::abs(s) > 4096; });
    ASSERT_NE(loud, samples.end());
    // The tone reaches a quarter of its height 0.1 ms after it starts.
    EXPECT_LT(static_cast<double>(loud - samples.begin()) / decoded_sample_rate, 0.001);
  }
}

}  // namespace
}  // namespace songcrate

namespace songcrate {
namespace {

namespace fs = std::filesystem;

// A 1 kHz stereo tone at -23 dBFS reads -23 LUFS (EBU's own reference), which gives these cases known answers.
TEST(FfmpegMeasureLoudness, ReadsLoudnessAndPeakOfWhatTheCutsLeave) {
  test::TempDir folder;
  // Two seconds at -23 dBFS, one at -3 dBFS, two at -23 dBFS again.
  const fs::path song = folder.path / "song.m4a";
  const std::string wave = "if(between(t,2,3),0.7079458,0.0707946)*sin(2*PI*1000*t)";
  ASSERT_TRUE(run_process("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "aevalsrc='" + wave + "|" + wave + "':s=48000:d=5", "-c:a", "aac", "-b:a", "192k",
                                     song.string()})
                  .succeeded());
  const fs::path silence = folder.path / "silence.m4a";
  ASSERT_TRUE(run_process("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "anullsrc=duration=2",
                                     "-c:a", "aac", silence.string()})
                  .succeeded());
  struct Case {
    const char* what;
    fs::path input;
    std::vector<MediaSpan> cuts;
    PeakKind peak;
    double lufs;
    double peak_db;
  };
  const std::vector<Case> cases = {
      {"the loud second cut out", song, {{2, 3}}, PeakKind::sample, -23, -23},
      {"the loud second cut out, true peak", song, {{2, 3}}, PeakKind::true_peak, -23, -23},
      {"the whole song", song, {}, PeakKind::sample, -4.1, -3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Loudness measured;
    std::string error;
    ASSERT_TRUE(ffmpeg_measure_loudness(c.input, c.cuts, c.peak, &measured, &error)) << error;
    EXPECT_NEAR(measured.integrated_lufs, c.lufs, 0.5);
    EXPECT_NEAR(measured.peak_db, c.peak_db, 1);  // the encoding smears the loud part a little
  }

  Loudness measured;
  std::string error;
  ASSERT_TRUE(ffmpeg_measure_loudness(silence, {}, PeakKind::true_peak, &measured, &error)) << error;
  EXPECT_EQ(measured.integrated_lufs, -70);
  EXPECT_TRUE(std::isinf(measured.peak_db) && measured.peak_db < 0);

  test::write_file(folder.path / "garbage.m4a", std::string(5000, '\x5A'));
  EXPECT_FALSE(ffmpeg_measure_loudness(folder.path / "garbage.m4a", {}, PeakKind::sample, &measured, &error));
  EXPECT_FALSE(error.empty());

  // The audio a measurement decodes reads as it measured, what the cuts leave and no more; none is left by a
  // measurement that fails.
  const fs::path audio = folder.path / "decoded.nut";
  ASSERT_TRUE(ffmpeg_measure_loudness(song, {{2, 3}}, PeakKind::sample, &measured, &error, ffmpeg_default_time_limit,
                                      audio))
      << error;
  Loudness again;
  ASSERT_TRUE(ffmpeg_measure_loudness(audio, {}, PeakKind::true_peak, &again, &error)) << error;
  EXPECT_NEAR(again.integrated_lufs, measured.integrated_lufs, 0.05);
  EXPECT_NEAR(again.peak_db, -23, 1);
  EXPECT_FALSE(ffmpeg_measure_loudness(folder.path / "garbage.m4a", {}, PeakKind::sample, &measured, &error,
                                       ffmpeg_default_time_limit, audio));
  EXPECT_FALSE(fs::exists(audio));
}

// The length a cut is judged against is the container's; a file ffmpeg cannot read gives none, and why.
TEST(FfmpegMediaSeconds, TheContainersLengthOrWhyThereIsNone) {
  test::TempDir folder;
  const fs::path song = folder.path / utf8_path("a song: \xC3\xA9.m4a");
  ASSERT_TRUE(run_process("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "sine=frequency=440:duration=61.5", "-c:a", "aac", song.string()})
                  .succeeded());
  test::write_file(folder.path / "garbage.m4a", std::string(5000, '\x5A'));
  std::string error;
  const std::optional<double> length = ffmpeg_media_seconds(song, &error);
  ASSERT_TRUE(length) << error;
  EXPECT_NEAR(*length, 61.5, 0.05);
  const struct {
    fs::path input;
    const char* reason;
  } unread[] = {
      {folder.path / "missing.m4a", "No such file or directory"},
      {folder.path / "garbage.m4a", "Invalid data found when processing input"},
  };
  for (const auto& c : unread) {
    SCOPED_TRACE(c.input.string());
    error.clear();
    EXPECT_FALSE(ffmpeg_media_seconds(c.input, &error));
    // The reason without the file's name before it.
    EXPECT_EQ(error, c.reason);
  }
}

}  // namespace
}  // namespace songcrate

// Levelling: songs of very different levels come out of their conversion at the target, measured on the MP3
// by ffmpeg's own ebur128 filter, read here apart from the program's reading of it.
#include "audio/loudness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/environment.h"
#include "support/fake_programs.h"
#include "support/files.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

struct Measured {
  double lufs = 0;
  double true_peak = 0;
};

// Integrated loudness and true peak of the file as ffmpeg's ebur128 filter prints them in its last summary;
// `downmixed`: of its stereo downmix, as an MP3 of a source of more channels holds it.
Measured ebur128_of(const fs::path& file, bool downmixed = false) {
  ProcessOptions options;
  options.capture_stderr = true;
  const std::string filter = std::string(downmixed ? "aformat=channel_layouts=stereo," : "") + "ebur128=peak=true";
  const ProcessResult run =
      run_process("ffmpeg", {"-nostdin", "-nostats", "-i", file.string(), "-af", filter, "-f", "null", "-"}, options);
  EXPECT_TRUE(run.succeeded()) << run.err;
  Measured measured;
  static const std::regex integrated(R"(I:\s+(-?[0-9.]+) LUFS)");
  static const std::regex peak(R"(Peak:\s+(-?[0-9.]+|-inf) dBFS)");
  for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), integrated); it != std::sregex_iterator(); ++it)
    measured.lufs = std::stod((*it)[1]);
  for (auto it = std::sregex_iterator(run.err.begin(), run.err.end(), peak); it != std::sregex_iterator(); ++it)
    measured.true_peak = (*it)[1] == "-inf" ? -std::numeric_limits<double>::infinity() : std::stod((*it)[1]);
  return measured;
}

// Four seconds of 48 kHz AAC, as YouTube serves songs (stereo unless told), from an ffmpeg source filter.
fs::path fixture_song(const fs::path& folder, const std::string& name, const std::string& source, int channels = 2) {
  const fs::path file = folder / (name + ".m4a");
  const ProcessResult run = run_process("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", source,
                                                   "-t", "4", "-ac", std::to_string(channels), "-ar", "48000", "-c:a",
                                                   "aac", "-b:a", "192k", file.string()});
  EXPECT_TRUE(run.succeeded()) << name;
  return file;
}

// How many channels the MP3 holds, as ffmpeg describes its stream: 1 for mono, 2 for stereo, else 0.
int mp3_channels(const fs::path& file) {
  ProcessOptions options;
  options.capture_stderr = true;
  const ProcessResult run = run_process("ffmpeg", {"-nostdin", "-hide_banner", "-i", file.string()}, options);
  static const std::regex stream(R"(Audio: mp3[^,]*, [0-9]+ Hz, (mono|stereo),)");
  std::smatch match;
  if (!std::regex_search(run.err, match, stream)) return 0;
  return match[1] == "mono" ? 1 : 2;
}

// Six 5.1 channels, each of the six expressions one.
std::string surround(const std::string& fl, const std::string& fr, const std::string& fc, const std::string& lfe,
                     const std::string& bl, const std::string& br) {
  return "aevalsrc='" + fl + "|" + fr + "|" + fc + "|" + lfe + "|" + bl + "|" + br + "':s=48000:d=4:c=5.1";
}

// A 1 kHz tone with its samples peaking at `dbfs`; in stereo it reads that many LUFS, as EBU's reference.
std::string tone_at(double dbfs) {
  const std::string wave = std::to_string(std::pow(10, dbfs / 20)) + "*sin(2*PI*1000*t)";
  return "aevalsrc='" + wave + "|" + wave + "':s=48000:d=4";
}

TEST(Levelling, BringsEverySongToTheTargetByOneGainThatItsPeakAllows) {
  test::TempDir folder;
  // A -30 dBFS tone with a 1 ms burst at -2.5 dBFS every second: quiet, but with peaks that allow little gain.
  const std::string peaky = "0.0316*sin(2*PI*1000*t)+if(lt(mod(t,1),0.001),0.75*sin(2*PI*3000*t),0)";
  // Five channels of one tone at different levels and a loud LFE, which the 5.1 measurement leaves out and
  // weighs the rears up, and the downmix drops while it adds the centre and the rears to the fronts in phase:
  // measured on the six channels it reads 3.7 LU quieter than its MP3.
  const auto tone = [](const char* amplitude) { return std::string(amplitude) + "*sin(2*PI*1000*t)"; };
  const std::string surround_mix =
      surround(tone("0.03"), tone("0.03"), tone("0.045"), "0.2*sin(2*PI*60*t)", tone("0.02"), tone("0.02"));
  // The same tone with a 1 ms burst every second in five channels at once: the downmix adds the bursts up to
  // a peak 7.7 dB above any one channel's, which a gain set on the six channels would take past full scale.
  const std::string burst = "0.03*sin(2*PI*1000*t)+if(lt(mod(t,1),0.001),0.083*sin(2*PI*3000*t),0)";
  enum class Expect { target, peak_capped, untouched };
  struct Case {
    const char* what;
    std::string source;
    double lufs;  // the fixture's own loudness, as its MP3 holds it (the downmix of more than two channels)
    Expect expect;
    int channels = 2;
  };
  const std::vector<Case> cases = {
      {"a quiet tone", tone_at(-30), -30, Expect::target},
      {"noise at the target", "anoisesrc=color=pink:amplitude=0.3:seed=7:sample_rate=48000,volume=11dB", -14,
       Expect::target},
      {"a loud tone", tone_at(-4), -4, Expect::target},
      {"a quiet track with high peaks", "aevalsrc='" + peaky + "|" + peaky + "':s=48000:d=4", -27, Expect::peak_capped},
      {"silence", "anullsrc=r=48000:cl=stereo", -70, Expect::untouched},
      {"a quiet mono tone", "aevalsrc='0.0316*sin(2*PI*1000*t)':s=48000:d=4", -33, Expect::target, 1},
      {"a quiet 5.1 mix", surround_mix, -22.4, Expect::target, 6},
      {"a quiet 5.1 mix with bursts in five channels at once", surround(burst, burst, burst, "0", burst, burst), -22.7,
       Expect::target, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path input = fixture_song(folder.path, c.what, c.source, c.channels);
    const Measured before = ebur128_of(input, c.channels > 2);
    ASSERT_NEAR(before.lufs, c.lufs, 1.5) << "the fixture itself";

    // As the audio pass does it: the conversion reads the audio the measurement decoded.
    const fs::path decoded = folder.path / "decoded.nut";
    SongLevel level = measure_song_level(input, {}, -14.0, ffmpeg_default_time_limit, decoded);
    EXPECT_NEAR(*level.lufs, before.lufs, 0.2);
    EXPECT_TRUE(fs::exists(decoded));
    const fs::path output = folder.path / "song.mp3";
    std::string error;
    ASSERT_TRUE(make_levelled_mp3(input, "mp4a.40.2", output, {}, level, &error, ffmpeg_default_time_limit, decoded))
        << error;
    // The very MP3 the download itself gives at that gain, tags and all (from more channels, the downmix and
    // the gain come in the other order).
    const fs::path direct = folder.path / "direct.mp3";
    ASSERT_TRUE(ffmpeg_to_mp3(input, "mp4a.40.2", direct, {{}, level.gain_db}, &error)) << error;
    if (c.channels <= 2) {
      EXPECT_TRUE(test::read_file(output) == test::read_file(direct));
    }
    EXPECT_EQ(mp3_channels(output), std::min(c.channels, 2));
    const Measured after = ebur128_of(output);
    switch (c.expect) {
      case Expect::target:
        EXPECT_NEAR(after.lufs, -14, 1);
        EXPECT_NEAR(level.gain_db, -14 - before.lufs, 0.5);
        // Raised, within the ceiling.
        if (level.gain_db > 0) {
          EXPECT_LE(after.true_peak, -1);
        }
        EXPECT_TRUE(level.unlevelled.empty());
        break;
      case Expect::peak_capped:
        EXPECT_NEAR(after.true_peak, -1, 0.5);
        EXPECT_LE(after.true_peak, -1);
        EXPECT_GT(level.gain_db, 0);
        EXPECT_LT(after.lufs, -20);  // far from the target: the peaks held it back
        EXPECT_TRUE(level.true_peak.has_value());
        break;
      case Expect::untouched:
        EXPECT_EQ(after.lufs, -70);
        EXPECT_EQ(level.gain_db, 0);
        EXPECT_EQ(level.unlevelled, unlevelled_silent);
        break;
    }
    fs::remove(output);
    fs::remove(decoded);
  }
}

// With levelling off nothing is measured; a measurement that fails leaves the song unlevelled, with the
// reason, and its MP3 is made all the same.
TEST(Levelling, OffOrUnmeasuredKeepsTheSongsLevel) {
  test::TempDir folder;
  const fs::path input = fixture_song(folder.path, "quiet", tone_at(-30));

  const SongLevel off = measure_song_level(input, {}, std::nullopt);
  EXPECT_EQ(off.unlevelled, unlevelled_off);
  EXPECT_FALSE(off.lufs.has_value());
  EXPECT_EQ(off.gain_db, 0);

  // An ffmpeg that converts but cannot measure.
  test::write_fake_program(folder.path / "bin", "ffmpeg",
                           "case \"$*\" in *ebur128*) echo 'No such filter: ebur128' >&2; exit 1;; esac\n"
                           "exec '" + test::program_on_path("ffmpeg").string() + "' \"$@\"");
  const test::PathOverride path(test::path_with_first(folder.path / "bin").second);
  SongLevel level = measure_song_level(input, {}, -14.0);
  EXPECT_EQ(level.unlevelled, "not measured: No such filter: ebur128");
  EXPECT_EQ(level.gain_db, 0);
  std::string error;
  EXPECT_TRUE(make_levelled_mp3(input, "mp4a.40.2", folder.path / "song.mp3", {}, level, &error)) << error;
  EXPECT_TRUE(fs::exists(folder.path / "song.mp3"));
}

}  // namespace
}  // namespace songcrate

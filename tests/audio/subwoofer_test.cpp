#include "audio/subwoofer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/audio_fixture.h"

namespace songcrate {
namespace {

// Sample i is ((i mod 9) - 4) quarters of full scale (the top one a step short), so each value read
// shows which sample it came from.
std::vector<std::int16_t> quarter_samples(std::size_t count) {
  std::vector<std::int16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<std::int16_t>(std::min<int>(static_cast<int>(i % 9) - 4, 3) * 8192 +
                                           (i % 9 == 8 ? 8191 : 0));
  return samples;
}

// The texts of `count` values read every `step` samples of the quarter pattern.
std::vector<std::string> quarter_texts(std::size_t count, std::size_t step) {
  static const char* const texts[9] = {"1.0", "0.75", "0.5", "0.25", "0.0", "0.25", "0.5", "0.75", "1.0"};
  std::vector<std::string> values;
  for (std::size_t v = 0; v < count; ++v) values.push_back(texts[(v * step) % 9]);
  return values;
}

// The step, value count and interval arithmetic has its own table in the amplitude tests; these rows are
// about the way there: ffmpeg's decode must hand over every sample, in order and across the chunks a long
// track arrives in, and the file must end up holding exactly the text, nothing of the older, longer file
// it replaces.
TEST(AmplitudeData, FileTextOfTheDecodedTrack) {
  struct Case {
    const char* what;
    std::vector<std::int16_t> samples;
    std::string interval;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"both ends of the sample range",
       {0, 4096, -32768, 12288, 20480, 28672, 2293, 32767, -164},
       "0.022675737",
       {"0.0", "0.12", "1.0", "0.38", "0.62", "0.88", "0.07", "1.0", "0.01"}},
      {"a silent track is data too", std::vector<std::int16_t>(5000, 0), "0.022675737",
       std::vector<std::string>(5000, "0.0")},
      {"every 50th sample of a track read in several chunks", quarter_samples(200000), "1.133786848",
       quarter_texts(4000, 50)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir folder;
    test::write_wav(folder.path / "song.wav", c.samples);
    const auto data = folder.path / "song_data.json";
    test::write_file(data, std::string(100000, 'x'));

    ASSERT_TRUE(generate_json_amplitude_data(folder.path / "song.wav", data));
    std::string expected = "{\"interval\":" + c.interval + ",\"values\":[";
    for (std::size_t v = 0; v < c.values.size(); ++v) expected += (v ? "," : "") + c.values[v];
    expected += "]}";
    EXPECT_EQ(test::read_file(data), expected);
  }
}

TEST(AmplitudeData, FailuresWriteNoFile) {
  test::TempDir folder;
  test::write_file(folder.path / "garbage.mp3", std::string(5000, '\x5A'));
  test::write_wav(folder.path / "empty.wav", {});
  test::write_wav(folder.path / "fine.wav", {1, 2, 3});

  const char* inputs[] = {"garbage.mp3", "missing.mp3", "empty.wav"};
  for (const char* input : inputs) {
    auto data = folder.path / (std::string(input) + "_data.json");
    EXPECT_FALSE(generate_json_amplitude_data(folder.path / input, data)) << input;
    EXPECT_FALSE(std::filesystem::exists(data)) << input;
  }
  EXPECT_FALSE(generate_json_amplitude_data(folder.path / "fine.wav", folder.path / "no_such_folder" / "d.json"));
}

// What the bass track holds, and that it replaces an older file, is ffmpeg's test; here the answer must say
// whether the track was made.
TEST(BassTrack, TrueOnlyWhenTheTrackWasMade) {
  test::TempDir folder;
  std::vector<std::int16_t> samples(22050);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 200 < 100 ? 9000 : -9000);
  test::write_wav(folder.path / "song.wav", samples);

  const std::pair<const char*, bool> cases[] = {{"song.wav", true}, {"missing.mp3", false}};
  for (const auto& [song, made] : cases) {
    SCOPED_TRACE(song);
    const auto bass = folder.path / (std::string(song) + "_bass.mp3");
    EXPECT_EQ(create_bass_track(folder.path / song, bass), made);
    EXPECT_EQ(std::filesystem::exists(bass), made);
  }
}

}  // namespace
}  // namespace songcrate

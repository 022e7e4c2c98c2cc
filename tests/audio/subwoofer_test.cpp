#include "audio/subwoofer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/audio_fixture.h"

namespace songcrate {
namespace {

// Sample i is ((i mod 9) - 4) quarters of full scale (the top one a step short), so each value read
// shows which sample it came from.
std::int16_t quarter_pattern(std::size_t i) {
  return static_cast<std::int16_t>(std::min<int>(static_cast<int>(i % 9) - 4, 3) * 8192 +
                                   (i % 9 == 8 ? 8191 : 0));
}
const double quarter_values[9] = {1.0, 0.75, 0.5, 0.25, 0.0, 0.25, 0.5, 0.75, 1.0};

TEST(AmplitudeData, ValuesReadEveryStepthSampleOfTheDecodedTrack) {
  struct Case {
    std::size_t samples;
    std::size_t step;
    std::size_t values;
    double interval;
  };
  const Case cases[] = {
      {3999, 1, 3999, 0.022675737},
      {7999, 1, 7999, 0.022675737},
      {8000, 2, 4000, 0.045351474},
  };
  for (const auto& c : cases) {
    test::TempDir folder;
    std::vector<std::int16_t> samples(c.samples);
    for (std::size_t i = 0; i < c.samples; ++i) samples[i] = quarter_pattern(i);
    test::write_wav(folder.path / "song.wav", samples);

    ASSERT_TRUE(generate_json_amplitude_data(folder.path / "song.wav", folder.path / "song_data.json")) << c.samples;
    std::string text = test::read_file(folder.path / "song_data.json");
    EXPECT_EQ(text.rfind("{\"interval\":", 0), 0u);
    auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json.size(), 2u);
    EXPECT_EQ(json["interval"].get<double>(), c.interval) << c.samples;
    const auto& values = json["values"];
    ASSERT_EQ(values.size(), c.values) << c.samples;
    for (std::size_t v = 0; v < c.values; ++v)
      ASSERT_EQ(values[v].get<double>(), quarter_values[(v * c.step) % 9]) << c.samples << " value " << v;
  }
}

TEST(AmplitudeData, ExactFileTextReplacingAnOldFile) {
  test::TempDir folder;
  test::write_wav(folder.path / "tiny.wav", {0, 4096, -32768, 12288, 20480, 28672, 2293, 32767, -164});
  auto data = folder.path / "tiny_data.json";
  test::write_file(data, std::string(500, 'x'));

  ASSERT_TRUE(generate_json_amplitude_data(folder.path / "tiny.wav", data));
  EXPECT_EQ(test::read_file(data),
            "{\"interval\":0.022675737,\"values\":[0.0,0.12,1.0,0.38,0.62,0.88,0.07,1.0,0.01]}");
}

TEST(AmplitudeData, SilentTrackGivesZeros) {
  test::TempDir folder;
  test::write_wav(folder.path / "silence.wav", std::vector<std::int16_t>(5000, 0));
  ASSERT_TRUE(generate_json_amplitude_data(folder.path / "silence.wav", folder.path / "silence_data.json"));

  std::string expected = "{\"interval\":0.022675737,\"values\":[0.0";
  for (int i = 1; i < 5000; ++i) expected += ",0.0";
  expected += "]}";
  EXPECT_EQ(test::read_file(folder.path / "silence_data.json"), expected);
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

TEST(BassTrack, ReplacesAnExistingFileWithANewMp3) {
  test::TempDir folder;
  std::vector<std::int16_t> samples(22050);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 200 < 100 ? 9000 : -9000);
  test::write_wav(folder.path / "song.wav", samples);
  auto bass = folder.path / "song_bass.mp3";
  test::write_file(bass, "old content");

  ASSERT_TRUE(create_bass_track(folder.path / "song.wav", bass));
  std::string bytes = test::read_file(bass);
  EXPECT_GT(bytes.size(), 1000u);
  EXPECT_EQ(bytes.substr(0, 3), "ID3");
  EXPECT_EQ(bytes.find("old content"), std::string::npos);
}

TEST(BassTrack, MissingInputFails) {
  test::TempDir folder;
  EXPECT_FALSE(create_bass_track(folder.path / "missing.mp3", folder.path / "missing_bass.mp3"));
}

}  // namespace
}  // namespace songcrate

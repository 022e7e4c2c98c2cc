#include "audio/amplitude.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/audio_fixture.h"

namespace songcrate {
namespace {

DecodedSamples stored(const std::vector<std::int16_t>& values) {
  DecodedSamples samples;
  append_bytes(samples, test::s16le_bytes(values));
  return samples;
}

// The "values" array of an amplitude text, split at the commas.
std::vector<std::string> value_texts(const std::string& json) {
  auto open = json.find('[');
  auto close = json.rfind(']');
  std::vector<std::string> texts;
  std::string current;
  for (std::size_t i = open + 1; i < close; ++i) {
    if (json[i] == ',') {
      texts.push_back(current);
      current.clear();
    } else {
      current += json[i];
    }
  }
  if (close > open + 1) texts.push_back(current);
  return texts;
}

std::string interval_text(const std::string& json) {
  const std::string key = "{\"interval\":";
  return json.substr(key.size(), json.find(',') - key.size());
}

TEST(AmplitudeNumbers, ShortestFormWithAPointAndNoExponent) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {1.0, "1.0"},
      {0.07, "0.07"},
      {0.5, "0.5"},
      {0.29, "0.29"},
      {44.977511244, "44.977511244"},
      {0.022675737, "0.022675737"},
      {100.0, "100.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e-05, "0.00001"},
      {1e-09, "0.000000001"},
      {1.5e16, "15000000000000000.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.text;
}

TEST(AmplitudeNumbers, EveryHundredthPrintsAsTwoPlacesAtMost) {
  for (int k = 0; k <= 100; ++k) {
    std::string expected = k == 100 ? "1.0" : "0." + std::to_string(k / 10) + std::to_string(k % 10);
    if (k != 100 && k % 10 == 0) expected.pop_back();  // 0.10 prints as 0.1
    EXPECT_EQ(format_number(k / 100.0), expected);
  }
}

TEST(AmplitudeNumbers, NinePlaceRoundingWorksOnTheExactBinaryValue) {
  struct Case {
    double value;
    const char* rounded;
  };
  const Case cases[] = {
      {0.0009765625, "0.000976562"},           // 1/1024: an exact tie, kept at the even digit
      {0.0029296875, "0.002929688"},           // 3/1024: an exact tie, raised to the even digit
      {0.1234567895, "0.123456789"},           // the double lies just below the half; scaling by 1e9 would say ...790
      {2.5e-9, "0.000000003"},                 // just above the half
      {1.5e-9, "0.000000001"},                 // just below the half
      {5e-10, "0.000000001"},                  // just above the half, below the first place
      {1.0000000005, "1.000000001"},
      {7938000.0 / 44100 / 4002 * 1000, "44.977511244"},  // three minutes of audio
      {1000.0 / 44100, "0.022675737"},
      {0.0225, "0.0225"},
      {12.0, "12.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number(round_to_places(c.value, 9)), c.rounded) << c.rounded;
}

TEST(AmplitudeValues, HundredthsOfTheMagnitudeWithHalvesToEven) {
  struct Case {
    std::int16_t sample;
    int hundredths;
  };
  const Case cases[] = {
      {0, 0},      {-1, 0},      {163, 0},      {164, 1},      {2293, 7},     {-2293, 7},
      {4096, 12},  {-4096, 12},  {4097, 13},    {12288, 38},   {12287, 37},   {20480, 62},
      {20481, 63}, {28672, 88},  {-28672, 88},  {16384, 50},   {32767, 100},  {-32768, 100},
  };
  for (const auto& c : cases) EXPECT_EQ(amplitude_hundredths(c.sample), c.hundredths) << c.sample;
}

TEST(AmplitudeValues, AgreeWithFloatingRoundingForEverySample) {
  // |s|/32768·100 is exact in a double, so the current rounding mode (nearest, ties to even) gives the
  // reference for all 65536 samples.
  for (int s = -32768; s <= 32767; ++s) {
    double reference = std::nearbyint(std::abs(s) / 32768.0 * 100.0);
    ASSERT_EQ(amplitude_hundredths(static_cast<std::int16_t>(s)), static_cast<int>(reference)) << s;
  }
}

TEST(AmplitudeSamples, ChunksOfAnySizeAreReadBackAcrossBlocks) {
  const std::size_t count = DecodedSamples::block_size + 1000;  // two full blocks and a bit of a third
  std::vector<std::int16_t> values(count);
  for (std::size_t i = 0; i < count; ++i) values[i] = static_cast<std::int16_t>((i * 7919) & 0xFFFF);
  std::string bytes = test::s16le_bytes(values);

  DecodedSamples samples;
  const std::size_t chunk_sizes[] = {1, 3, 4096, 65535, DecodedSamples::block_size - 7, 2, 5};
  std::size_t offset = 0;
  for (std::size_t i = 0; offset < bytes.size(); ++i) {
    std::size_t size = std::min(chunk_sizes[i % std::size(chunk_sizes)], bytes.size() - offset);
    append_bytes(samples, std::string_view(bytes).substr(offset, size));
    offset += size;
  }
  ASSERT_EQ(samples.byte_count, bytes.size());
  EXPECT_EQ(samples.blocks.size(), 3u);
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(sample_at(samples, i), values[i]) << i;
}

TEST(AmplitudeJson, ExactTextOfATinyTrack) {
  auto json = amplitude_json(stored({0, 4096, -32768, 12288, 20480, 28672, 2293, 32767, -164}));
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, "{\"interval\":0.022675737,\"values\":[0.0,0.12,1.0,0.38,0.62,0.88,0.07,1.0,0.01]}");
}

TEST(AmplitudeJson, NoSamplesOrAnOddByteCountGiveNothing) {
  EXPECT_FALSE(amplitude_json(DecodedSamples{}));
  DecodedSamples odd;
  append_bytes(odd, std::string("\x01\x02\x03", 3));
  EXPECT_FALSE(amplitude_json(odd));
}

TEST(AmplitudeJson, StepValueCountAndInterval) {
  struct Case {
    std::size_t samples;
    std::size_t step;
    std::size_t values;
    const char* interval;
  };
  const Case cases[] = {
      {1, 1, 1, "0.022675737"},
      {3999, 1, 3999, "0.022675737"},
      {7999, 1, 7999, "0.022675737"},
      {8000, 2, 4000, "0.045351474"},
      {8001, 2, 4001, "0.045345806"},
      {11999, 2, 6000, "0.045347695"},  // the most values any track gets: 1.5 times the target
      {12000, 3, 4000, "0.068027211"},
      {7938000, 1984, 4002, "44.977511244"},  // three minutes
  };
  for (const auto& c : cases) {
    // Sample i is (i mod 100) hundredths of full scale, so every value tells which sample it was read from.
    std::vector<std::int16_t> values(c.samples);
    for (std::size_t i = 0; i < c.samples; ++i) values[i] = static_cast<std::int16_t>((i % 100) * 32768 / 100);
    auto json = amplitude_json(stored(values));
    ASSERT_TRUE(json) << c.samples;
    EXPECT_EQ(interval_text(*json), c.interval) << c.samples;
    auto texts = value_texts(*json);
    ASSERT_EQ(texts.size(), c.values) << c.samples;
    for (std::size_t v = 0; v < texts.size(); ++v) {
      std::size_t k = (v * c.step) % 100;
      ASSERT_EQ(texts[v], format_number(static_cast<double>(k) / 100.0)) << c.samples << " value " << v;
    }
  }
}

}  // namespace
}  // namespace songcrate

// The amplitude trace of a decoded track: sample storage, the arithmetic and the amplitude file's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ffmpeg.h"

namespace songcrate {

// The decode's rate: the amplitude file's times are counted in its samples.
inline constexpr std::size_t amplitude_sample_rate = decoded_sample_rate;
inline constexpr std::size_t amplitude_target_count = 4000;

// Raw s16le bytes held in fixed-size blocks, so a long track is stored once without the copies a
// growing buffer makes when it reallocates.
struct DecodedSamples {
  static constexpr std::size_t block_size = std::size_t{1} << 20;  // even: a sample never straddles two blocks
  std::vector<std::unique_ptr<char[]>> blocks;
  std::size_t byte_count = 0;
};

// Appends bytes at the end of the stored data, in any chunk sizes; only running out of memory fails (it throws).
void append_bytes(DecodedSamples& samples, std::string_view bytes);

// The sample at `index` (below byte_count / 2); never fails for an index in range.
std::int16_t sample_at(const DecodedSamples& samples, std::size_t index);

// Distance between read samples for `sample_count` samples: the larger of 1 and sample_count / 4000; never fails.
std::size_t amplitude_step(std::size_t sample_count);

// |sample| / 32768 rounded to whole hundredths (0 to 100), an exact half going to the even hundredth;
// never fails.
int amplitude_hundredths(std::int16_t sample);

// Milliseconds between two values: sample_count / 44100 / value_count * 1000, rounded to 9 decimal places;
// value_count must not be zero.
double amplitude_interval(std::size_t sample_count, std::size_t value_count);

// `value` rounded to `places` decimal places from its exact binary value, a tie going to the even digit;
// `value` must be finite.
double round_to_places(double value, int places);

// The shortest decimal text that reads back as `value`, never in exponent form and always with a digit
// after the point ("0.0", "0.07", "44.977511244"); `value` must be finite.
std::string format_number(double value);

// The amplitude file's text ({"interval":…,"values":[…]}, no white space); nothing for no samples or an
// odd byte count.
[[nodiscard]] std::optional<std::string> amplitude_json(const DecodedSamples& samples);

}  // namespace songcrate

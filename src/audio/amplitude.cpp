#include "audio/amplitude.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace songcrate {

namespace {

constexpr int full_scale = 32768;

// Big enough for any finite double in fixed notation: up to 309 digits before the point, and 324 after it
// for the shortest form of the smallest subnormal.
constexpr std::size_t number_buffer_size = 1100;

// The 101 possible value texts, made once instead of once per value.
const std::array<std::string, 101>& hundredth_texts() {
  static const std::array<std::string, 101> texts = [] {
    std::array<std::string, 101> made;
    for (int k = 0; k <= 100; ++k) made[static_cast<std::size_t>(k)] = format_number(k / 100.0);
    return made;
  }();
  return texts;
}

}  // namespace

void append_bytes(DecodedSamples& samples, std::string_view bytes) {
  constexpr std::size_t block_size = DecodedSamples::block_size;
  while (!bytes.empty()) {
    std::size_t used = samples.byte_count % block_size;
    if (samples.byte_count == samples.blocks.size() * block_size) {
      samples.blocks.push_back(std::make_unique_for_overwrite<char[]>(block_size));
      used = 0;
    }
    std::size_t take = std::min(block_size - used, bytes.size());
    std::memcpy(samples.blocks.back().get() + used, bytes.data(), take);
    samples.byte_count += take;
    bytes.remove_prefix(take);
  }
}

std::int16_t sample_at(const DecodedSamples& samples, std::size_t index) {
  std::size_t offset = index * 2;
  const char* bytes = samples.blocks[offset / DecodedSamples::block_size].get() + offset % DecodedSamples::block_size;
  auto low = static_cast<unsigned char>(bytes[0]);
  auto high = static_cast<unsigned char>(bytes[1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

std::size_t amplitude_step(std::size_t sample_count) {
  return std::max<std::size_t>(1, sample_count / amplitude_target_count);
}

int amplitude_hundredths(std::int16_t sample) {
  // 100·|s|/32768 = 25·|s|/8192 exactly; rounding the integer quotient avoids any binary error.
  int scaled = 25 * std::abs(static_cast<int>(sample));
  constexpr int divisor = full_scale / 4;
  int quotient = scaled / divisor;
  int twice_remainder = 2 * (scaled % divisor);
  if (twice_remainder > divisor || (twice_remainder == divisor && quotient % 2 == 1)) ++quotient;
  return quotient;
}

double amplitude_interval(std::size_t sample_count, std::size_t value_count) {
  double song_length = static_cast<double>(sample_count) / static_cast<double>(amplitude_sample_rate);
  return round_to_places(song_length / static_cast<double>(value_count) * 1000.0, 9);
}

double round_to_places(double value, int places) {
  // Fixed notation with a precision rounds the exact binary value, ties to even; reading the digits
  // back gives the double nearest that decimal.
  char buffer[number_buffer_size];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, places);
  if (written.ec != std::errc{}) return value;
  double rounded = value;
  std::from_chars(buffer, written.ptr, rounded, std::chars_format::fixed);
  return rounded;
}

std::string format_number(double value) {
  // Fixed notation without a precision is the shortest text that reads back the same, never with an
  // exponent (1e-05 comes out as 0.00001).
  char buffer[number_buffer_size];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, written.ec == std::errc{} ? written.ptr : buffer);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::optional<std::string> amplitude_json(const DecodedSamples& samples) {
  if (samples.byte_count == 0 || samples.byte_count % 2 != 0) return std::nullopt;
  std::size_t sample_count = samples.byte_count / 2;
  std::size_t step = amplitude_step(sample_count);
  std::size_t value_count = (sample_count + step - 1) / step;

  const auto& texts = hundredth_texts();
  std::string json = "{\"interval\":";
  json += format_number(amplitude_interval(sample_count, value_count));
  json += ",\"values\":[";
  json.reserve(json.size() + value_count * 5 + 2);
  for (std::size_t position = 0; position < sample_count; position += step) {
    if (position != 0) json += ',';
    json += texts[static_cast<std::size_t>(amplitude_hundredths(sample_at(samples, position)))];
  }
  json += "]}";
  return json;
}

}  // namespace songcrate

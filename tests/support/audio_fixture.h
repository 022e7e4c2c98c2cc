// Test fixtures for the audio tests: a scratch folder and 44100 Hz mono 16-bit WAV files.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/files.h"

namespace songcrate::test {

inline void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

inline void put_u16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// The samples as raw little-endian bytes, as ffmpeg writes them in s16le.
inline std::string s16le_bytes(const std::vector<std::int16_t>& samples) {
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (auto s : samples) put_u16(bytes, static_cast<std::uint16_t>(s));
  return bytes;
}

// Writes a PCM WAV file, 44100 Hz, mono, 16-bit, holding exactly these samples.
inline void write_wav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples) {
  std::string data = s16le_bytes(samples);
  std::string file = "RIFF";
  put_u32(file, static_cast<std::uint32_t>(36 + data.size()));
  file += "WAVEfmt ";
  put_u32(file, 16);
  put_u16(file, 1);          // PCM
  put_u16(file, 1);          // mono
  put_u32(file, 44100);      // sample rate
  put_u32(file, 44100 * 2);  // bytes per second
  put_u16(file, 2);          // bytes per frame
  put_u16(file, 16);         // bits per sample
  file += "data";
  put_u32(file, static_cast<std::uint32_t>(data.size()));
  file += data;
  std::ofstream(path, std::ios::binary).write(file.data(), static_cast<std::streamsize>(file.size()));
}

}  // namespace songcrate::test

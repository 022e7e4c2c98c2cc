// The ffmpeg program's uses: probe, MP3 conversion, bass track, amplitude decode.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace songcrate {

// How long the probe and the bass track may run; the amplitude decode has no limit.
inline constexpr std::chrono::seconds ffmpeg_probe_time_limit{5};
inline constexpr std::chrono::seconds ffmpeg_bass_track_time_limit{300};

// The rate, in samples a second, the amplitude decode gives.
inline constexpr std::size_t decoded_sample_rate = 44100;

// True when "ffmpeg -version" exits with status 0 within 5 s; a start failure, time-out or other status
// gives false.
bool ffmpeg_probe();

// Makes `output` the MP3 of the downloaded stream `input`, whose audio codec the extractor reported as
// `codec`: a stream already MP3 is copied as it is, any other is encoded at 192 kbit/s with LAME, the video
// left out, as yt-dlp's "-x --audio-format mp3 --audio-quality 192" does. False with ffmpeg's last line in
// `error` on a start failure or non-zero status, and then no output is left.
bool ffmpeg_to_mp3(const std::filesystem::path& input, const std::string& codec, const std::filesystem::path& output,
                   std::string* error);

// Writes the low-passed, bass-boosted copy of `input` to `output` (replacing it) within 300 s; false on a
// start failure, time-out or non-zero status (a file cut short by the time limit stays).
bool ffmpeg_bass_track(const std::filesystem::path& input, const std::filesystem::path& output);

// Decodes `input` to raw mono signed 16-bit little-endian samples at 44100 Hz, handing standard output to
// `on_data` chunk by chunk as it arrives; false on a start failure or non-zero status.
bool ffmpeg_decode_samples(const std::filesystem::path& input,
                           const std::function<void(std::string_view)>& on_data);

}  // namespace songcrate

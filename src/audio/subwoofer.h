// A song's "Subwoofer data": the bass track and the amplitude file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "tools/ffmpeg.h"

namespace songcrate {

// Makes the bass track with ffmpeg within `time_limit`; false on any failure, with the reason in `error`
// when given. Prints nothing.
[[nodiscard]] bool create_bass_track(const std::filesystem::path& song, const std::filesystem::path& bass_track,
                       std::string* error = nullptr, std::chrono::milliseconds time_limit = ffmpeg_default_time_limit);

// Writes the amplitude file ({"interval":…,"values":[…]}) from a decode within `time_limit`; false, and no
// file written, on any failure (ffmpeg failing or past its limit, no samples, an odd byte count, a file that
// cannot be written), with the reason in `error` when given. Prints nothing.
[[nodiscard]] bool generate_json_amplitude_data(const std::filesystem::path& song, const std::filesystem::path& data_file,
                                  std::string* error = nullptr,
                                  std::chrono::milliseconds time_limit = ffmpeg_default_time_limit);

}  // namespace songcrate

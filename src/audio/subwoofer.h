// A song's "Subwoofer data": the bass track and the amplitude file.
#pragma once

#include <filesystem>

namespace songcrate {

// Makes the bass track with ffmpeg; false on any failure. Prints nothing.
bool create_bass_track(const std::filesystem::path& song, const std::filesystem::path& bass_track);

// Writes the amplitude file ({"interval":…,"values":[…]}); false, and no file written, on any failure
// (ffmpeg failing, no samples, an odd byte count, a file that cannot be written). Prints nothing.
bool generate_json_amplitude_data(const std::filesystem::path& song, const std::filesystem::path& data_file);

}  // namespace songcrate

#include "audio/subwoofer.h"

#include <exception>
#include <new>
#include <optional>
#include <string>

#include "audio/amplitude.h"
#include "common/files.h"
#include "tools/ffmpeg.h"

namespace songcrate {

bool create_bass_track(const std::filesystem::path& song, const std::filesystem::path& bass_track) {
  try {
    return ffmpeg_bass_track(song, bass_track);
  } catch (const std::exception&) {
    return false;
  }
}

bool generate_json_amplitude_data(const std::filesystem::path& song, const std::filesystem::path& data_file) {
  try {
    std::optional<std::string> json;
    {
      DecodedSamples samples;
      bool out_of_memory = false;
      // Running out of memory must not unwind through the process runner while ffmpeg still writes; keep
      // draining the pipe and fail once the child has been awaited.
      bool decoded = ffmpeg_decode_samples(song, [&](std::string_view chunk) {
        if (out_of_memory) return;
        try {
          append_bytes(samples, chunk);
        } catch (const std::bad_alloc&) {
          out_of_memory = true;
          samples = {};
        }
      });
      if (!decoded || out_of_memory) return false;
      json = amplitude_json(samples);
    }
    if (!json) return false;

    return write_file_bytes(data_file, *json);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace songcrate

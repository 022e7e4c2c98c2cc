#include "audio/subwoofer.h"

#include <exception>
#include <new>
#include <optional>
#include <string>

#include "audio/amplitude.h"
#include "common/files.h"
#include "tools/ffmpeg.h"

namespace songcrate {

namespace {

bool failed(std::string* error, const std::string& reason) {
  if (error != nullptr) *error = reason;
  return false;
}

}  // namespace

bool create_bass_track(const std::filesystem::path& song, const std::filesystem::path& bass_track, std::string* error,
                       std::chrono::milliseconds time_limit) {
  try {
    return ffmpeg_bass_track(song, bass_track, error, time_limit);
  } catch (const std::exception& e) {
    return failed(error, e.what());
  }
}

bool generate_json_amplitude_data(const std::filesystem::path& song, const std::filesystem::path& data_file,
                                  std::string* error, std::chrono::milliseconds time_limit) {
  try {
    std::optional<std::string> json;
    {
      DecodedSamples samples;
      bool out_of_memory = false;
      // Running out of memory must not unwind through the process runner while ffmpeg still writes; keep
      // draining the pipe and fail once the child has been awaited.
      std::string why;
      bool decoded = ffmpeg_decode_samples(song, [&](std::string_view chunk) {
        if (out_of_memory) return;
        try {
          append_bytes(samples, chunk);
        } catch (const std::bad_alloc&) {
          out_of_memory = true;
          samples = {};
        }
      }, &why, time_limit);
      if (!decoded) return failed(error, why);
      if (out_of_memory) return failed(error, "out of memory");
      json = amplitude_json(samples);
    }
    if (!json) return failed(error, "the decode gave no whole samples");

    std::string why;
    if (!write_file_bytes(data_file, *json, &why)) return failed(error, why);
    return true;
  } catch (const std::exception& e) {
    return failed(error, e.what());
  }
}

}  // namespace songcrate

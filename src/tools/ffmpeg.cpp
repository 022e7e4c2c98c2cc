#include "tools/ffmpeg.h"

#include <chrono>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/process.h"

namespace songcrate {

namespace {

const std::string ffmpeg_program = "ffmpeg";

}  // namespace

bool ffmpeg_probe() {
  ProcessOptions options;
  options.time_limit = ffmpeg_probe_time_limit;
  options.capture_stdout = true;
  options.capture_stderr = true;
  return run_process(ffmpeg_program, {"-version"}, options).succeeded();
}

bool ffmpeg_bass_track(const std::filesystem::path& input, const std::filesystem::path& output) {
  ProcessOptions options;
  options.time_limit = ffmpeg_bass_track_time_limit;
  options.capture_stdout = true;
  options.capture_stderr = true;
  const std::vector<std::string> args = {
      "-i", path_utf8(input), "-af", "lowpass=f=10:p=1,bass=g=10", "-y", path_utf8(output),
  };
  return run_process(ffmpeg_program, args, options).succeeded();
}

bool ffmpeg_decode_samples(const std::filesystem::path& input,
                           const std::function<void(std::string_view)>& on_data) {
  ProcessOptions options;
  options.on_stdout_chunk = on_data;
  options.capture_stdout = false;
  options.capture_stderr = false;
  const std::vector<std::string> args = {
      "-i", path_utf8(input), "-f", "s16le", "-acodec", "pcm_s16le", "-ac", "1", "-ar", std::to_string(decoded_sample_rate), "-",
  };
  return run_process(ffmpeg_program, args, options).succeeded();
}

}  // namespace songcrate

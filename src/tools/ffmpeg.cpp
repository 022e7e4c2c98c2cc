#include "tools/ffmpeg.h"

#include <chrono>
#include <system_error>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/long_path.h"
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

bool ffmpeg_to_mp3(const std::filesystem::path& input, const std::string& codec, const std::filesystem::path& output,
                   std::string* error) {
  ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = true;
  // The arguments yt-dlp's audio extraction gives ffmpeg, so a song sounds and tags as it did when yt-dlp
  // converted it; "file:" keeps a colon in a name from reading as a protocol.
  std::vector<std::string> args = {"-y", "-loglevel", "repeat+info", "-i", "file:" + path_utf8(input), "-vn", "-acodec"};
  if (codec == "mp3") {
    args.push_back("copy");
  } else {
    for (const char* arg : {"libmp3lame", "-b:a", "192k"}) args.push_back(arg);
  }
  for (const std::string& arg : {std::string("-movflags"), std::string("+faststart"), std::string("-f"), std::string("mp3"),
                                 "file:" + path_utf8(output)})
    args.push_back(arg);
  const ProcessResult run = run_process(ffmpeg_program, args, options);
  if (run.succeeded()) return true;
  std::error_code ec;
  std::filesystem::remove(long_path(output), ec);
  if (run.status == ProcessStatus::could_not_start) {
    *error = "ffmpeg could not be started: " + run.error;
  } else {
    const std::string text = trim(run.err);
    const std::size_t last = text.rfind('\n');
    *error = last == std::string::npos ? text : text.substr(last + 1);
    if (error->empty()) *error = "ffmpeg ended with exit status " + std::to_string(run.exit_code);
  }
  return false;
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

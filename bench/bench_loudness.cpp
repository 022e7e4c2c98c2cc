// Converts each song given twice, for bench/loudness.sh: as the audio pass did before songs were levelled
// (one plain conversion) and as it does now (the measurement, which keeps the decoded audio, the levelled
// conversion from that audio and, for a song raised up to its peak, the check of its MP3). Prints one line a song: the CPU seconds of ffmpeg's children for
// each way, the loudness measured, the gain applied and whether the true peak was measured.
// Usage: bench_loudness OUTPUT_FOLDER SONG...   (the extractor's codec is taken from the extension)
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "audio/loudness.h"
#include "base/text.h"
#include "common/run_context.h"
#include "tools/ffmpeg.h"

namespace {

// User and system time of the children waited for so far.
double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace songcrate;
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench_loudness OUTPUT_FOLDER SONG...\n");
    return 2;
  }
  const std::filesystem::path folder = utf8_path(argv[1]);
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    const std::filesystem::path input = utf8_path(argv[i]);
    const std::string ext = path_utf8(input.extension());
    const std::string codec = ext == ".webm" ? "opus" : ext == ".mp3" ? "mp3" : "mp4a.40.2";
    const std::string stem = path_utf8(input.stem());
    std::string error;
    double start = children_cpu_seconds();
    if (!ffmpeg_to_mp3(input, codec, folder / utf8_path(stem + ".plain.mp3"), {}, &error)) status = 1;
    const double plain = children_cpu_seconds() - start;
    start = children_cpu_seconds();
    const std::filesystem::path decoded = folder / utf8_path(stem + ".decoded.nut");
    SongLevel level = measure_song_level(input, {}, default_loudness_target, ffmpeg_default_time_limit, decoded);
    if (!make_levelled_mp3(input, codec, folder / utf8_path(stem + ".levelled.mp3"), {}, level, &error,
                           ffmpeg_default_time_limit, decoded))
      status = 1;
    std::filesystem::remove(decoded);
    const double levelled = children_cpu_seconds() - start;
    std::printf("%s %.3f %.3f %.1f %.2f %s\n", stem.c_str(), plain, levelled, level.lufs.value_or(-99), level.gain_db,
                level.true_peak ? "true-peak" : "sample-peak");
  }
  return status;
}

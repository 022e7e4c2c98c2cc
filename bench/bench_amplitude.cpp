// Runs the amplitude stage once on one song and prints, for bench/amplitude.sh: its wall time in seconds,
// this process's peak resident memory in KiB after and before it (ffmpeg's own not included), and this
// process's CPU seconds.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "audio/subwoofer.h"
#include "base/text.h"

namespace {

// VmHWM of this process on Linux; -1 elsewhere.
long peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// User and system time of this process alone, without ffmpeg's.
double own_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_amplitude SONG.mp3 DATA.json\n");
    return 2;
  }
  long before = peak_resident_kib();
  auto start = std::chrono::steady_clock::now();
  bool ok = songcrate::generate_json_amplitude_data(songcrate::utf8_path(argv[1]), songcrate::utf8_path(argv[2]));
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%.3f %ld %ld %.3f\n", elapsed.count(), peak_resident_kib(), before, own_cpu_seconds());
  return ok ? 0 : 1;
}

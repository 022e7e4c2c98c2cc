// Runs one cover stage once for bench/cover.sh: `check FILE` judges a cover from its header as it arrives,
// `mosaic COVERS OUT` makes the playlist mosaic. Prints what came of it and "seconds: t"; the script reads
// the peak memory from outside.
#include <chrono>
#include <cstdio>
#include <string>

#include "base/text.h"
#include "pack/cover_image.h"
#include "playlist/mosaic.h"
#include "bench_mosaic.h"

int main(int argc, char** argv) {
  using songcrate::utf8_path;
  const std::string mode = argc > 1 ? argv[1] : "";
  const auto start = std::chrono::steady_clock::now();
  bool outcome = false;
  if (mode == "check" && argc == 3) {
    outcome = songcrate::cover_acceptable(utf8_path(argv[2]));
  } else if (mode == "mosaic" && argc == 4) {
    outcome = bench_mosaic(utf8_path(argv[2]), utf8_path(argv[3]));
  } else {
    std::fprintf(stderr, "usage: bench_cover check FILE | mosaic COVERS OUT\n");
    return 2;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%s: %s\nseconds: %.3f\n", mode == "check" ? "kept" : "made", outcome ? "yes" : "no", elapsed.count());
  return 0;
}

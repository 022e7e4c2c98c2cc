// Archives a given pack folder the way a run does; bench/archive.sh times it.
#include <cstdio>

#include "base/text.h"
#include "pack/archive.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_archive <pack folder> <final playlist name>\n");
    return 2;
  }
  const auto archive = songcrate::create_zip_archive(songcrate::utf8_path(argv[1]), argv[2]);
  if (!archive.ok) std::fprintf(stderr, "%s\n", archive.error.c_str());
  return archive.ok ? 0 : 1;
}

// Writes a pack archive the way a run does, for bench/archive.sh. `full FOLDER ARCHIVE`: every file below
// FOLDER deflated into ARCHIVE (a first run). `rerun EARLIER FOLDER ARCHIVE`: every entry of EARLIER copied
// as it is, then every file below FOLDER deflated (a re-run that keeps the earlier songs and adds new ones).
#include <cstdio>
#include <string>
#include <vector>

#include <zip.h>

#include "base/text.h"
#include "pack/archive.h"
#include "platform/file_tree.h"

namespace {

void add_folder(songcrate::PackContents& pack, const std::filesystem::path& folder) {
  for (const auto& file : songcrate::files_below(folder).value_or(std::vector<std::filesystem::path>{}))
    pack.entries.push_back({file.generic_string(), songcrate::EntrySource::file, folder / file, {}, {}, {}});
}

}  // namespace

int main(int argc, char** argv) {
  using songcrate::utf8_path;
  const std::string mode = argc > 1 ? argv[1] : "";
  songcrate::PackContents pack;
  if (mode == "full" && argc == 4) {
    pack.archive = utf8_path(argv[3]);
    add_folder(pack, utf8_path(argv[2]));
  } else if (mode == "rerun" && argc == 5) {
    pack.archive = utf8_path(argv[4]);
    int code = 0;
    zip_t* earlier = zip_open(argv[2], ZIP_RDONLY, &code);
    if (earlier == nullptr) return 1;
    for (zip_int64_t i = 0; i < zip_get_num_entries(earlier, 0); ++i) {
      const std::string name = zip_get_name(earlier, static_cast<zip_uint64_t>(i), 0);
      pack.entries.push_back({name, songcrate::EntrySource::archive_entry, {}, name, {}, {}, utf8_path(argv[2])});
    }
    zip_discard(earlier);
    add_folder(pack, utf8_path(argv[3]));
  } else {
    std::fprintf(stderr, "usage: bench_archive full FOLDER ARCHIVE | rerun EARLIER FOLDER ARCHIVE\n");
    return 2;
  }
  const auto archive = songcrate::create_zip_archive(pack);
  if (!archive.ok) std::fprintf(stderr, "%s\n", archive.error.c_str());
  return archive.ok ? 0 : 1;
}

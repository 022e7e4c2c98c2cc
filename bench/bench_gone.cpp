// Builds one pack from a local playlist most of whose videos are gone; bench/gone.sh times it and counts
// what it asked of the stand-in for YouTube. Writes "wall «s»", "extractions «n»" (videos described or
// downloaded, the listing apart), "starts «n»" (yt-dlp processes), and "from"/"to", the run's ends in seconds
// since the epoch, to the file it is given.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "driver/driver.h"
#include "support/extractor_fixture.h"
#include "support/run_context.h"

using nlohmann::json;

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: bench_gone OUT ENTRIES AVAILABLE MARKED\n");
    return 2;
  }
  const std::size_t entries = std::strtoul(argv[2], nullptr, 10);
  const std::size_t available = std::strtoul(argv[3], nullptr, 10);
  const bool marked = std::string(argv[4]) == "1";

  songcrate::test::ExtractorFixture fixture;
  json listed = json::array();
  // The available videos spread over the playlist; the others are missing from the fixture, which YouTube
  // answers "Video unavailable", or with `marked`, listed the way YouTube lists private and deleted videos.
  const std::size_t step = available == 0 ? entries + 1 : entries / available;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::string id = "v" + std::to_string(i);
    if (available != 0 && i % step == 0 && i / step < available) {
      fixture.add_song(id, "Song " + std::to_string(i));
      listed.push_back(songcrate::test::fixture_entry(id, "Song " + std::to_string(i)));
    } else if (marked) {
      listed.push_back({{"id", id}, {"title", i % 2 ? "[Private video]" : "[Deleted video]"}, {"duration", nullptr}});
    } else {
      listed.push_back(songcrate::test::fixture_entry(id, "Gone " + std::to_string(i)));
    }
  }
  fixture.add_playlist("PLgone", "Gone Mix", listed);

  songcrate::test::TestRun run;
  run.answers = {songcrate::test::fixture_playlist_address("PLgone")};
  const auto epoch_seconds = [] {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const double from = epoch_seconds();
  songcrate::build_pack(run.context, "Gone Mix", fixture.folder / "mods");
  const double to = epoch_seconds();

  std::size_t extractions = 0;
  for (const json& call : fixture.calls()) extractions += call["id"] == "PLgone" ? 0 : 1;
  std::ofstream out(argv[1]);
  out.precision(17);
  out << "from " << from << "\nto " << to << "\nwall " << to - from << "\nextractions " << extractions
      << "\nstarts " << fixture.starts() << "\n";
  if (run.transcript.find("SONGCRATE COMPLETE!") == std::string::npos) {
    std::fprintf(stderr, "%s\n", run.transcript.c_str());
    return 1;
  }
  return 0;
}

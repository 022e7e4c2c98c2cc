// Builds one pack in-process from a local playlist (the test fixtures: yt-dlp with the test plugin, the
// loopback server) as a first run does, while a thread notes, every few milliseconds, how many bytes the mods
// folder holds (the staging folder with its downloads, decoded audio and parts, the archive being written
// beside the pack's place, the pack); bench/staging.sh prints the peaks against the pack's size. Writes
// "peak «bytes»" (over the whole run), "join «bytes»" (the peak while the archive is written, a "~" file
// beside the pack's place), "pack «bytes»" and "samples «n»" to the file it is given.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#include "driver/driver.h"
#include "support/environment.h"
#include "support/extractor_fixture.h"
#include "support/images.h"
#include "support/run_context.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The bytes of every regular file below `folder` as it stands, a file gone while it is counted counting
// nothing; `joining` tells whether an archive is being written beside the pack's place (a "~" file in it).
std::uintmax_t bytes_below(const fs::path& folder, bool* joining) {
  std::uintmax_t total = 0;
  *joining = false;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_error;
    if (!it->is_regular_file(size_error)) continue;
    if (it.depth() == 0 && it->path().filename().string().starts_with("~")) *joining = true;
    const std::uintmax_t size = it->file_size(size_error);
    if (!size_error) total += size;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_staging OUT SONGS SECONDS\n");
    return 2;
  }
  const int songs = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  songcrate::test::EnvironmentOverride offline(songcrate::test::offline_environment());
  songcrate::test::ExtractorFixture fixture(SONGCRATE_TEST_HTTP_PORT);
  const std::string tone = fixture.media("bench.m4a", seconds);
  std::mt19937 random(1);
  json entries = json::array();
  for (int i = 1; i <= songs; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "s%02d", i);
    const std::string title = "Staging Song " + std::string(id + 1);
    // A real picture, since covers that are not images are refused on arrival.
    const std::string cover = songcrate::test::encoded_image(
        songcrate::test::solid_image(544, 544,
                                     {double(random() % 256), double(random() % 256), double(random() % 256)}),
        ".jpg");
    const fs::path cover_file = fixture.www / "covers" / (std::string(id) + ".jpg");
    fs::create_directories(cover_file.parent_path());
    std::ofstream(cover_file, std::ios::binary) << cover;
    fixture.add_video(id, {{"title", title},
                           {"artist", "Staging Band"},
                           {"thumbnails", {{{"url", fixture.server->url("/covers/" + std::string(id) + ".jpg")},
                                            {"width", 544}, {"height", 544}}}},
                           {"formats", {songcrate::test::fixture_format(tone)}}});
    entries.push_back(songcrate::test::fixture_entry(id, title));
  }
  fixture.add_playlist("PLstaging", "Staging Mix", entries);

  const fs::path mods = fixture.folder / "mods";
  fs::create_directories(mods);
  std::atomic<bool> done{false};
  std::uintmax_t peak = 0;
  std::uintmax_t join = 0;
  std::size_t samples = 0;
  std::thread sampler([&] {
    while (!done) {
      bool joining = false;
      const std::uintmax_t bytes = bytes_below(mods, &joining);
      peak = std::max(peak, bytes);
      if (joining) join = std::max(join, bytes);
      ++samples;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  songcrate::test::TestRun run;
  run.answers = {songcrate::test::fixture_playlist_address("PLstaging")};
  songcrate::build_pack(run.context, "Staging Mix", mods);
  done = true;
  sampler.join();

  std::error_code ec;
  const std::uintmax_t pack = fs::file_size(mods / "Staging Mix_Songcrate.zip", ec);
  if (ec || run.transcript.find("SONGCRATE COMPLETE!") == std::string::npos) {
    std::fprintf(stderr, "%s\n", run.transcript.c_str());
    return 1;
  }
  std::ofstream(argv[1]) << "peak " << peak << "\njoin " << join << "\npack " << pack << "\nsamples " << samples
                         << "\n";
  return 0;
}

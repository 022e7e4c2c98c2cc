// Runs both acquisition passes over a local 10-song playlist; bench/acquire.sh times them.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include <unistd.h>

#include "acquire/audio_pass.h"
#include "acquire/metadata_pass.h"
#include "support/extractor_fixture.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::size_t count_files(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& item : fs::directory_iterator(folder)) n += item.is_regular_file() ? 1 : 0;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench_acquire <timings file> <songs> <seconds per song>\n");
    return 2;
  }
  const int songs = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  songcrate::test::ExtractorFixture fixture(SONGCRATE_TEST_HTTP_PORT);
  const std::string tone = fixture.media("bench.m4a", seconds);
  std::mt19937 random(1);
  json entries = json::array();
  for (int i = 1; i <= songs; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "b%02d", i);
    const std::string title = "Bench Song " + std::string(id + 1) + ": Live";
    std::string cover(64 * 1024, '\0');
    for (auto& byte : cover) byte = static_cast<char>(random());
    const fs::path cover_file = fixture.www / "covers" / (std::string(id) + ".jpg");
    fs::create_directories(cover_file.parent_path());
    std::ofstream(cover_file, std::ios::binary) << cover;
    fixture.add_video(id, {{"title", title},
                           {"artist", "Bench Band"},
                           {"thumbnails", {{{"url", fixture.server->url("/covers/" + std::string(id) + ".jpg")},
                                            {"width", 544}, {"height", 544}}}},
                           {"formats", {songcrate::test::fixture_format(tone)}}});
    entries.push_back(songcrate::test::fixture_entry(id, title));
  }
  fixture.add_playlist("PLbench", "Bench Mix", entries);
  const std::string address = songcrate::test::fixture_playlist_address("PLbench");

  const fs::path base = fixture.folder / "Bench_Songcrate";
  const fs::path covers = base / "vehicles" / "common" / "album_covers";
  const fs::path music = base / "art" / "sound" / "music";
  fs::create_directories(covers);
  fs::create_directories(music);

  const double t0 = now_seconds();
  const bool covers_ok = songcrate::download_playlist_album_covers(address, covers).first;
  const double t1 = now_seconds();
  const bool music_ok = songcrate::download_playlist_music(address, music);
  const double t2 = now_seconds();

  std::ofstream out(argv[1]);
  out.precision(17);
  // bench/acquire.sh tells this program's own children from nested ones by their parent's id.
  out << "pid " << getpid() << " 0 0 0\n";
  out << "covers " << t0 << " " << t1 << " " << covers_ok << " " << count_files(covers) << "\n";
  out << "music " << t1 << " " << t2 << " " << music_ok << " " << count_files(music) << "\n";
  return covers_ok && music_ok ? 0 : 1;
}

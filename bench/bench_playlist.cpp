// Times the playlist stages for bench/playlist.sh: `mosaic COVERS OUT ROUNDS` times create_playlist_cover,
// `writer MUSIC SONGS COVERS ROUNDS` times generate_lua_playlist. Prints one line "seconds: t1 t2 ..." per
// stage, the first round including libvips' start-up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/text.h"
#include "playlist/lua_playlist.h"
#include "playlist/mosaic.h"

namespace {

template <typename Stage>
bool time_rounds(int rounds, Stage stage) {
  std::string line = "seconds:";
  for (int round = 0; round < rounds; ++round) {
    auto start = std::chrono::steady_clock::now();
    if (!stage()) return false;
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    char figure[32];
    std::snprintf(figure, sizeof figure, " %.4f", elapsed.count());
    line += figure;
  }
  std::printf("%s\n", line.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using songcrate::utf8_path;
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "mosaic" && argc == 5) {
    auto covers = utf8_path(argv[2]);
    auto out = utf8_path(argv[3]);
    return time_rounds(std::atoi(argv[4]), [&] { return songcrate::create_playlist_cover(covers, out, "Bench"); }) ? 0 : 1;
  }
  if (mode == "writer" && argc == 6) {
    auto music = utf8_path(argv[2]);
    auto songs = utf8_path(argv[3]);
    auto covers = utf8_path(argv[4]);
    // The run as the audio pass leaves it: every song in place, none described (so each goes to its tags).
    songcrate::PlaylistRun run;
    run.listed = true;
    for (const auto& item : std::filesystem::directory_iterator(music)) {
      const std::string name = songcrate::path_utf8(item.path().filename());
      if (!name.ends_with(".mp3") || name.ends_with("_bass.mp3")) continue;
      songcrate::Song song;
      song.position = run.songs.size() + 1;
      song.name = name.substr(0, name.size() - 4);
      song.audio = songcrate::SongStep::done;
      song.audio_file = item.path();
      run.songs.push_back(song);
    }
    return time_rounds(std::atoi(argv[5]), [&] {
             return songcrate::generate_lua_playlist(songcrate::console_reporter(), run, songs, covers, "Bench Mix",
                                                     "\n");
           }) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: bench_playlist mosaic COVERS OUT ROUNDS | writer MUSIC SONGS COVERS ROUNDS\n");
  return 2;
}

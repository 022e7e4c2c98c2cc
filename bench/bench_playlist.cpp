// Times the playlist stages for bench/playlist.sh: `mosaic COVERS OUT ROUNDS` times create_playlist_cover,
// `writer MUSIC SONGS COVERS ROUNDS` times generate_lua_playlist. Prints one line "seconds: t1 t2 ..." per
// stage, the first round including libvips' start-up.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "playlist/lua_playlist.h"
#include "playlist/mosaic.h"
#include "audio/mp3_file.h"
#include "common/files.h"
#include "pack/song_files.h"
#include "bench_mosaic.h"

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
    return time_rounds(std::atoi(argv[4]), [&] { return bench_mosaic(covers, out); }) ? 0 : 1;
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
      song.subwoofer_made = true;
      song.audio_file = item.path();
      const auto cover = covers / songcrate::utf8_path(songcrate::cover_name(song.name));
      // The run holds each cover's bytes as the covers pass received them.
      std::string ignored;
      if (std::filesystem::exists(cover)) song.cover = songcrate::read_file_bytes(cover, 20 << 20, &ignored);
      run.songs.push_back(song);
    }
    // The writer's work as a run does it: each MP3 read once for its play length and tags, then the script
    // and the mosaic, both written out.
    return time_rounds(std::atoi(argv[5]), [&] {
             for (auto& song : run.songs) song.mp3 = songcrate::read_mp3_info(*song.audio_file);
             const auto files =
                 songcrate::generate_lua_playlist(songcrate::console_reporter(), run, "Bench Mix", "bench_mix", "\n");
             return files.ok && songcrate::write_file_bytes(songs / "bench_mix_playlist.lua", files.script) &&
                    (!files.mosaic || songcrate::write_file_bytes(covers / "bench_mix_playlist.png", *files.mosaic));
           }) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: bench_playlist mosaic COVERS OUT ROUNDS | writer MUSIC SONGS COVERS ROUNDS\n");
  return 2;
}

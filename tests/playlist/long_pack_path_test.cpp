// A pack whose path passes 260 characters: every file operation on it goes through long_path. The pack
// lives under a long folder that is not on disk; a stand-in for long_path maps that folder onto a short
// scratch folder, so any call that skips long_path meets a missing path and fails, as it would on Windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "common/files.h"
#include "driver/driver.h"
#include "pack/archive.h"
#include "pack/cover_image.h"
#include "pack/earlier_pack.h"
#include "pack/naming.h"
#include "pack/song_files.h"
#include "platform/file_tree.h"
#include "platform/long_path.h"
#include "playlist/lua_playlist.h"
#include "playlist/mosaic.h"
#include "audio/mp3_file.h"
#include "support/environment.h"
#include "support/extractor_fixture.h"
#include "support/files.h"
#include "support/images.h"
#include "support/run_context.h"
#include "tools/extractor.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// A 2.5-second MP3 whose ID3v2 tag names "Tag Title" by "Tag Artist", made once for the file.
const fs::path& tagged_mp3() {
  static test::TempDir folder;
  static const fs::path file = [] {
    const fs::path made = folder.path / "tagged.mp3";
    test::make_fixture_media(made, 2.5,
                             {"-id3v2_version", "3", "-metadata", "title=Tag Title", "-metadata", "artist=Tag Artist"});
    return made;
  }();
  return file;
}

std::string noise(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

std::string png_cover() {
  return test::encoded_image(test::solid_image(16, 16, {0, 128, 255}), ".png");
}

// The long folder, not on disk, and the scratch folder long_path maps it onto; the stand-in is in place
// for the guard's lifetime.
struct LongFolder {
  test::TempDir scratch;
  fs::path real = scratch.path / "real";
  fs::path logical = scratch.path / "logical";

  LongFolder() {
    for (int i = 0; i < 6; ++i) logical /= std::string(50, static_cast<char>('a' + i));
    fs::create_directories(real);
    set_long_path_mapping([from = path_utf8(logical), to = path_utf8(real)](const fs::path& path) {
      const std::string text = path_utf8(path);
      return text.starts_with(from) ? utf8_path(to + text.substr(from.size())) : path;
    });
  }
  ~LongFolder() { set_long_path_mapping({}); }
  LongFolder(const LongFolder&) = delete;
  LongFolder& operator=(const LongFolder&) = delete;

  // Where a path below the long folder is on disk.
  fs::path on_disk(const fs::path& path) const { return real / path.lexically_relative(logical); }
  // Nothing reached the long folder under its own name (a call that skipped long_path and created it
  // would make the later calls pass).
  bool untouched() const { return !fs::exists(scratch.path / "logical"); }
};

// A pack folder tree in the long folder, made on disk.
PackPaths made_pack(const LongFolder& folder, const std::string& name) {
  const PackPaths paths = pack_paths(folder.logical / (name + "_Songcrate"), name);
  for (const auto& dir : {paths.music_dir, paths.songs_dir, paths.album_covers_dir})
    fs::create_directories(folder.on_disk(dir));
  return paths;
}

struct WriterCase {
  const char* name;
  std::function<void(const LongFolder&)> run;
};

TEST(LongPackPath, WritersReachThePackOnlyThroughLongPath) {
  const WriterCase cases[] = {
      {"song and cover readers",
       [](const LongFolder& folder) {
         const fs::path mp3 = folder.logical / "song.mp3";
         const fs::path cover = folder.logical / "song_art.png";
         fs::copy_file(tagged_mp3(), folder.on_disk(mp3));
         write_file(folder.on_disk(cover), png_cover());
         const Mp3Info info = read_mp3_info(mp3);
         EXPECT_TRUE(info.is_mp3);
         EXPECT_EQ(info.title, "Tag Title");
         EXPECT_EQ(get_mp3_duration(mp3), 2);
         EXPECT_TRUE(cover_acceptable(cover));
       }},
      {"script with durations, covers and mosaic",
       [](const LongFolder& folder) {
         const PackPaths paths = made_pack(folder, "Mix");
         PlaylistRun run;
         run.listed = true;
         for (const std::string song : {"One", "Two"}) {
           Song entry;
           entry.position = run.songs.size() + 1;
           entry.name = song;
           entry.audio = SongStep::done;
           entry.subwoofer_made = true;
           entry.audio_file = paths.music_dir / (song + ".mp3");
           entry.cover = png_cover();
           fs::copy_file(tagged_mp3(), folder.on_disk(*entry.audio_file));
           entry.mp3 = read_mp3_info(*entry.audio_file);
           run.songs.push_back(entry);
         }
         test::TestRun writer;
         const PlaylistFiles files = generate_lua_playlist(writer.context.out, run, "Mix", paths.playlist_key, "\n");
         ASSERT_TRUE(files.ok);
         EXPECT_NE(files.script.find("title = \"Tag Title\""), std::string::npos) << files.script;
         EXPECT_NE(files.script.find("duration = 2\n"), std::string::npos) << files.script;
         EXPECT_NE(files.script.find("albumArt = \"local://local/vehicles/common/album_covers/Two_art.png\""),
                   std::string::npos) << files.script;
         EXPECT_TRUE(files.mosaic.has_value());
       }},
      {"archive, earlier pack and folder removal",
       [](const LongFolder& folder) {
         const PackPaths paths = made_pack(folder, "Mix");
         PackContents pack;
         pack.archive = paths.archive;
         // "Half" lacks its bass track; neither record gives a duration, so each MP3 is read from a copy.
         for (const std::string song : {"Whole", "Half"}) {
           std::vector<std::string> files = {song_audio_name(song), amplitude_name(song)};
           if (song == "Whole") files.push_back(bass_track_name(song));
           for (const auto& file : files) {
             write_file(folder.on_disk(paths.music_dir / file), song + file);
             const bool mp3 = file == song_audio_name(song);
             pack.entries.push_back({std::string(music_folder_in_pack) + "/" + file, EntrySource::file,
                                     paths.music_dir / file, {}, {},
                                     mp3 ? packed_song_comment({song, song, song, std::nullopt, false, std::nullopt}) : ""});
           }
         }
         const auto walked = files_below(paths.base_path);
         ASSERT_TRUE(walked.has_value());
         EXPECT_EQ(walked->size(), 5u);
         const auto archive = create_zip_archive(pack);
         ASSERT_TRUE(archive.ok) << archive.error;
         EXPECT_EQ(archive.path, folder.logical / "Mix_Songcrate.zip");
         EXPECT_TRUE(remove_directory(paths.base_path));
         EXPECT_FALSE(fs::exists(folder.on_disk(paths.base_path)));

         std::string why;
         const auto earlier = read_earlier_pack(archive.path, &why);
         ASSERT_TRUE(earlier.has_value()) << why;
         ASSERT_EQ(earlier->songs.size(), 2u);
         const PackPaths again = made_pack(folder, "Mix_v1");
         for (const PackedSong& song : earlier->songs) {
           EXPECT_EQ(check_packed_song(*earlier, song, again.music_dir).ok, song.song == "Whole") << song.song;
         }
         EXPECT_EQ(test::names_in(folder.on_disk(again.music_dir)), std::vector<std::string>{});
       }},
      {"extractor's list file",
       [](const LongFolder& folder) {
         const PackPaths paths = made_pack(folder, "Mix");
         // No program is found: the list is written, the run fails at once, and the list must go.
         const test::PathOverride no_programs("");
         EXPECT_FALSE(
             extractor_describe_each(ExtractorOptions{}, {"abc"}, paths.album_covers_dir / "addresses.txt", {}).ok);
         EXPECT_EQ(test::names_in(folder.on_disk(paths.album_covers_dir)), std::vector<std::string>{});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LongFolder folder;
    c.run(folder);
    EXPECT_TRUE(folder.untouched());
  }
}

struct DriverCase {
  const char* name;
  std::string earlier_archive;  // the archive an earlier run left; empty for none
  std::string url;
  std::string expected_line;
  bool archive_kept;
};

TEST(LongPackPath, DriverSeesThePackThroughLongPath) {
  const DriverCase cases[] = {
      {"empty address beside an earlier archive", "yesterday's pack", "", "Kept the existing Mix_Songcrate.zip",
       true},
      // A file put into the pack's folder stays out of the archive: only what the run made goes in.
      {"empty address, archive size", "", "", "Created: Mix_Songcrate.zip (0.00 MB)", false},
      // No program is found, so the playlist is never listed; the earlier archive is read first.
      {"unreadable earlier archive", "not a zip", "https://music.youtube.com/playlist?list=PL1",
       "Not reusing Mix_Songcrate.zip: it is not a readable ZIP archive", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LongFolder folder;
    const fs::path home = folder.logical / "home";
    const fs::path mods = home / "AppData" / "Local" / "BeamNG" / "BeamNG.drive" / "current" / "mods";
    const fs::path archive = mods / "Mix_Songcrate.zip";
    if (!c.earlier_archive.empty()) write_file(folder.on_disk(archive), c.earlier_archive);
    const test::EnvironmentOverride environment({{"HOME", path_utf8(home)}});
    const test::PathOverride no_programs("");
    const fs::path music = folder.on_disk(pack_paths(mods / "Mix_Songcrate.tmp", "Mix").music_dir);
    // The address is the first thing read, once the pack folder is made: a 1 MiB song is put into it then.
    test::TestRun run;
    run.context.out.read_line = [&]() -> std::optional<std::string> {
      write_file(music / "song.mp3", noise(1 << 20));
      return c.url;
    };
    build_pack(run.context, "Mix", mods);
    const std::string& output = run.transcript;
    EXPECT_NE(output.find(c.expected_line), std::string::npos) << output;
    if (c.archive_kept) {
      EXPECT_EQ(read_file(folder.on_disk(archive)), c.earlier_archive);
    }
    EXPECT_FALSE(fs::exists(folder.on_disk(mods / "Mix_Songcrate")));
    EXPECT_FALSE(fs::exists(folder.on_disk(mods / "Mix_Songcrate.tmp")));
    EXPECT_TRUE(folder.untouched());
  }
}

}  // namespace
}  // namespace songcrate

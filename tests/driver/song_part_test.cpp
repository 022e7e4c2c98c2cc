// A fetched song's part: its files compressed as soon as they are made, and the staging folder then freed of
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <zip.h>

#include "acquire/fetch_playlist.h"
#include "driver/driver.h"
#include "pack/earlier_pack.h"
#include "pack/naming.h"
#include "playlist/lua_playlist.h"
#include "support/extractor_fixture.h"
#include "support/files.h"
#include "support/images.h"
#include "support/run_context.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

// The cover entry of a song's part, read whole; nothing when the part has none.
std::optional<std::string> part_cover(const fs::path& part, const std::string& song) {
  int code = 0;
  const EarlierPack pack{part, {}, std::unique_ptr<zip, ZipReaderClose>(zip_open(part.c_str(), ZIP_RDONLY, &code))};
  if (!pack.handle) return std::nullopt;
  std::string error;
  return read_packed_entry(pack, entry_in_pack(covers_folder_in_pack, cover_name(song)), 1 << 20, &error);
}

// Once its part holds a song's MP3, bass track and amplitude file, the staging folder no longer holds them, so
// that it never needs room for the pack twice; its cover stays out of the part, which the archive must read
// whole as soon as it reaches the song's files, to remove it (the archive takes the cover from the bytes the
// song holds). A song whose part cannot be made keeps its files, which the archive then compresses itself.
TEST(SongPart, TheSongsFilesGoOnceItsPartHoldsThem) {
  struct Case {
    const char* what;
    bool part_blocked;  // a file stands where the parts' folder goes
  };
  for (const Case& c : {Case{"part made", false}, Case{"part not made", true}}) {
    SCOPED_TRACE(c.what);
    test::TempDir temp;
    const PackStructure structure = create_songcrate_structure("Mix", temp.path);
    ASSERT_TRUE(structure.ok) << structure.error;
    const PackPaths& paths = structure.paths;
    if (c.part_blocked) test::write_file(paths.base_path / "parts", "not a folder");
    Song song;
    song.position = 1;
    song.name = "Song";
    song.audio = SongStep::done;
    song.subwoofer_made = true;
    song.audio_file = paths.music_dir / "Song.mp3";
    song.cover = "cover";
    const std::vector<fs::path> files = {paths.music_dir / "Song.mp3", paths.music_dir / "Song_bass.mp3",
                                         paths.music_dir / "Song_data.json"};
    for (const fs::path& file : files) test::write_file(file, file.filename().string());

    pack_song_part(paths)(song);

    EXPECT_EQ(song.part.empty(), c.part_blocked);
    EXPECT_EQ(fs::is_regular_file(song.part), !c.part_blocked);
    for (const fs::path& file : files) EXPECT_EQ(fs::exists(file), c.part_blocked) << file;
    if (!c.part_blocked) {
      EXPECT_EQ(part_cover(song.part, "Song"), std::nullopt);
    }
  }
}

// The covers pass keeps each cover's bytes with its song: a cover whose file is gone by the time the song is
// made is still the song's to go into the archive and the mosaic, and the script names it.
TEST(SongPart, ACoverComesFromTheCoversPassNotItsFile) {
  test::ExtractorFixture fixture;
  fs::create_directories(fixture.www / "img");
  const std::string cover = test::encoded_image(test::solid_image(64, 64, {200, 30, 30}), ".png");
  test::write_file(fixture.www / "img" / "a.png", cover);
  fixture.add_song("a", "Song");
  fixture.data["videos"]["a"]["thumbnails"] = {
      {{"url", fixture.server->url("/img/a.png")}, {"width", 544}, {"height", 544}}};
  fixture.add_video("a", fixture.data["videos"]["a"]);
  fixture.add_playlist("mix", "Mix", {test::fixture_entry("a", "Song")});
  const PackStructure structure = create_songcrate_structure("Mix", fixture.folder / "mods");
  ASSERT_TRUE(structure.ok) << structure.error;
  const PackPaths& paths = structure.paths;

  PlaylistRun run;
  test::TestRun pass;
  ASSERT_TRUE(fetch_playlist(pass.context, test::fixture_playlist_address("mix"),
                             FetchPlaces{paths.album_covers_dir, paths.music_dir}, run, {}, {}, [&](Song& song) {
                               fs::remove(paths.album_covers_dir / cover_name(song.name));
                               pack_song_part(paths)(song);
                             }));
  ASSERT_EQ(songs_in_pack(run), 1u) << pass.transcript;
  EXPECT_EQ(run.songs[0].cover, cover);
  const PlaylistFiles files = generate_lua_playlist(pass.context.out, run, "Mix", paths.playlist_key, "\n");
  ASSERT_TRUE(files.ok);
  EXPECT_TRUE(files.mosaic.has_value());
  EXPECT_NE(files.script.find("albumArt = \"local://local/vehicles/common/album_covers/Song_art.png\""),
            std::string::npos) << files.script;
}

}  // namespace
}  // namespace songcrate

// A fetched song's part: its files compressed as soon as they are made, and the staging folder then freed of
// them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "pack/naming.h"
#include "support/files.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

// Once its part holds a song's MP3, bass track and amplitude file, the staging folder no longer holds them, so
// that it never needs room for the pack twice; the cover stays, which the mosaic reads later. A song whose
// part cannot be made keeps its files, which the archive then compresses itself.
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
    song.cover = paths.album_covers_dir / "Song_art.png";
    const std::vector<fs::path> files = {paths.music_dir / "Song.mp3", paths.music_dir / "Song_bass.mp3",
                                         paths.music_dir / "Song_data.json"};
    for (const fs::path& file : files) test::write_file(file, file.filename().string());
    test::write_file(*song.cover, "cover");

    pack_song_part(paths)(song);

    EXPECT_EQ(song.part.empty(), c.part_blocked);
    EXPECT_EQ(fs::is_regular_file(song.part), !c.part_blocked);
    for (const fs::path& file : files) EXPECT_EQ(fs::exists(file), c.part_blocked) << file;
    EXPECT_TRUE(fs::exists(*song.cover));
  }
}

}  // namespace
}  // namespace songcrate

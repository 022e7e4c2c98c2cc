// The playlist script: run by a real LuaJIT against a stub of the player's module, and its exact bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/mp3_file.h"
#include "base/text.h"
#include "pack/naming.h"
#include "playlist/lua_playlist.h"
#include "support/files.h"
#include "support/extractor_fixture.h"
#include "support/images.h"
#include "support/lua_script.h"
#include "support/run_context.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_file;
using test::write_file;

const std::string image_base = "local://local/vehicles/common/album_covers/";

// Song files made once for the whole suite: "tagged" (2.5 s, TIT2 and TPE1 set) and "untagged" (1.5 s, no
// ID3 tag at all).
fs::path fixture_song(const std::string& kind) {
  static test::TempDir folder;
  static const bool made = [] {
    test::make_fixture_media(folder.path / "tagged.mp3", 2.5,
                             {"-id3v2_version", "3", "-metadata", "title=Tag Title ü", "-metadata", "artist=Tag Artist"});
    test::make_fixture_media(folder.path / "untagged.mp3", 1.5, {"-write_id3v2", "0"});
    return true;
  }();
  (void)made;
  return folder.path / (kind + ".mp3");
}

// A pack folder tree as the driver makes it, and the run whose songs are in it.
struct Pack {
  test::TempDir scratch;
  PackPaths paths = pack_paths(scratch.path / "Mix_Songcrate", "Mix");
  PlaylistRun run;

  Pack() {
    for (const auto& dir : {paths.music_dir, paths.songs_dir, paths.album_covers_dir}) fs::create_directories(dir);
    run.listed = true;
  }
  // A song whose audio is in place, after the others in playlist order.
  Song& add_song(const std::string& song, const std::string& kind) {
    fs::copy_file(fixture_song(kind), paths.music_dir / utf8_path(song + ".mp3"));
    return add_entry(song);
  }
  Song& add_file(const std::string& song, const std::string& bytes) {
    write_file(paths.music_dir / utf8_path(song + ".mp3"), bytes);
    return add_entry(song);
  }
  Song& add_entry(const std::string& song) {
    Song entry;
    entry.position = run.songs.size() + 1;
    entry.name = song;
    entry.audio = SongStep::done;
    entry.subwoofer_made = true;
    entry.audio_file = paths.music_dir / utf8_path(song + ".mp3");
    // As the audio pass reads it when it settles the song.
    entry.mp3 = read_mp3_info(*entry.audio_file);
    run.songs.push_back(entry);
    return run.songs.back();
  }
  // As the covers pass leaves it: its bytes with the song.
  void add_cover(Song& song) const { song.cover = test::encoded_image(test::solid_image(16, 16, {0, 128, 255}), ".png"); }
  fs::path script(const std::string& key) const { return paths.songs_dir / utf8_path(key + "_playlist.lua"); }

  // Runs the writer, keeping what it printed, and puts the script and the mosaic where the pack holds them.
  bool generate(const std::string& name, std::string& console, std::string_view line_ending = "\n") const {
    test::TestRun writer;
    const std::string key = lua_var_name(name);
    const PlaylistFiles files = generate_lua_playlist(writer.context.out, run, name, key, line_ending);
    console = writer.transcript;
    if (!files.ok) return false;
    write_file(script(key), files.script);
    if (files.mosaic) write_file(paths.album_covers_dir / utf8_path(key + "_playlist.png"), *files.mosaic);
    return true;
  }
};

// Gives the song its description's display texts.
void describe(Song& song, const std::string& title, std::optional<std::string> artist) {
  song.display_known = true;
  song.title = title;
  song.artist = std::move(artist);
}

struct ExpectedSong {
  std::string song;
  json title;
  json artist;
  int duration;
  std::string album_art;
};

// The songs of the one merge, by song name, each checked to carry exactly the seven fields with its paths.
std::map<std::string, std::map<std::string, json>> merged_songs(const test::LuaMerge& merge) {
  std::map<std::string, std::map<std::string, json>> by_song;
  for (const auto& fields : merge.songs) {
    EXPECT_EQ(fields.size(), 7u);
    const std::string path = fields.count("songPath") ? fields.at("songPath").get<std::string>() : "";
    EXPECT_EQ(path.rfind("art/sound/music/", 0), 0u) << path;
    const std::string song = path.substr(std::string("art/sound/music/").size());
    EXPECT_EQ(fields.at("songBassPath"), json(path + "_bass"));
    EXPECT_EQ(fields.at("songDataPath"), json(path + "_data.json"));
    by_song[song] = fields;
  }
  return by_song;
}

// The merge's songs in its order, and each one's fields as expected.
void expect_songs(const test::LuaMerge& merge, const std::vector<ExpectedSong>& expected) {
  auto songs = merged_songs(merge);
  EXPECT_EQ(merge.songs.size(), expected.size());
  for (std::size_t i = 0; i < merge.songs.size() && i < expected.size(); ++i) {
    EXPECT_EQ(merge.songs[i].at("songPath"), json("art/sound/music/" + expected[i].song)) << "entry " << i;
  }
  for (const auto& e : expected) {
    SCOPED_TRACE(e.song);
    ASSERT_TRUE(songs.count(e.song));
    const auto& fields = songs[e.song];
    EXPECT_EQ(fields.at("title"), e.title);
    EXPECT_EQ(fields.at("artist"), e.artist);
    EXPECT_EQ(fields.at("duration"), json(e.duration));
    EXPECT_EQ(fields.at("albumArt"), json(e.album_art));
  }
}

TEST(LuaPlaylist, TitleArtistAndDurationSources) {
  Pack pack;
  describe(pack.add_song("Mapped", "tagged"), "Map Title", "Map Artist");
  describe(pack.add_song("Mapped_Empty", "tagged"), "", "");
  describe(pack.add_song("Null_Artist", "tagged"), "Shown \u00e9", std::nullopt);
  pack.add_song("Tagged - Dash", "tagged");
  pack.add_song("No_Tags", "untagged");
  pack.add_file("Some_Band - Hit_Song", "<html>not audio</html>");
  pack.add_file("A - B - C", "");
  describe(pack.add_file("Plain_Text", "plain text"), "From The Map", "Mapper");
  pack.add_cover(pack.run.songs[0]);
  pack.add_cover(pack.run.songs[4]);
  // Songs whose audio did not come are left out, and so is every file the run did not put in place.
  Song& failed = pack.add_song("Failed", "tagged");
  failed.audio = SongStep::failed;
  pack.add_file("Stray", "");
  pack.run.songs.back().audio_file.reset();
  pack.add_file("Mapped_bass", "");
  pack.run.songs.pop_back();

  std::string console;
  ASSERT_TRUE(pack.generate("Mix", console));
  EXPECT_EQ(console, "Generating playlist file...\nCreated: Mix Playlist (8 songs)\n\n");

  auto run = test::run_playlist_script(pack.script("mix"));
  ASSERT_TRUE(run.ok) << run.error;
  ASSERT_EQ(run.merges.size(), 1u);
  const std::string mosaic = image_base + "mix_playlist.png";
  expect_songs(run.merges[0], {
      {"Mapped", "Map Title", "Map Artist", 2, image_base + "Mapped_art.png"},
      {"Mapped_Empty", "", "", 2, mosaic},
      {"Null_Artist", "Shown é", "Unknown", 2, mosaic},
      {"Tagged - Dash", "Tag Title ü", "Tag Artist", 2, mosaic},
      {"No_Tags", "No Tags", "Unknown", 1, image_base + "No_Tags_art.png"},
      {"Some_Band - Hit_Song", "Hit Song", "Some Band", 180, mosaic},
      {"A - B - C", "B - C", "A", 180, mosaic},
      {"Plain_Text", "From The Map", "Mapper", 180, mosaic},
  });
}

TEST(LuaPlaylist, AwkwardTextsSurviveTheRoundTrip) {
  const std::vector<std::string> texts = {
      "She said \"hi\"",
      "back\\slash and a trailing one\\",
      "line\nfeed, carriage\rreturn, both\r\n",
      "tab\tbell\a nul\x01 unit\x1f digit after\x02" "7",
      "DEL\x7f",
      "Café – 日本語 – 🎵",
      "]] --[[ not a comment ]==]",
      "",
  };
  Pack pack;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    describe(pack.add_song("Song" + std::to_string(i), "untagged"), texts[i], texts[texts.size() - 1 - i]);
  }
  std::string console;
  ASSERT_TRUE(pack.generate("Mix", console));
  auto run = test::run_playlist_script(pack.script("mix"));
  ASSERT_TRUE(run.ok) << run.error;
  ASSERT_EQ(run.merges.size(), 1u);
  auto songs = merged_songs(run.merges[0]);
  ASSERT_EQ(songs.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& fields = songs["Song" + std::to_string(i)];
    EXPECT_EQ(fields.at("title"), json(texts[i]));
    EXPECT_EQ(fields.at("artist"), json(texts[texts.size() - 1 - i]));
  }
}

TEST(LuaPlaylist, AwkwardPlaylistNamesGiveUsableKeys) {
  struct Case {
    std::string name;
    std::string key;
    std::string shown;
  };
  // 100 characters.
  const std::string long_name = "My Very Long Playlist Name For The Long Drive Home " + std::string(49, 'X');
  const Case cases[] = {
      {"Rock-Pop Mix", "rock_pop_mix", "Rock-Pop Mix"},
      {"Road_Trip_v2", "road_trip_v2", "Road Trip v2"},
      {"1999 Hits", "_1999_hits", "1999 Hits"},
      {"it's mine", "it_s_mine", "it's mine"},
      {"end", "end_", "end"},
      {"Nil", "nil_", "Nil"},
      {"Rock (Live)", "rock__live_", "Rock (Live)"},
      {"Café Mix", "café_mix", "Café Mix"},
      {"ÉTÉ 2024 – Été", "été_2024_–_été", "ÉTÉ 2024 – Été"},
      {"Mix [2024] #1 & more!", "mix__2024___1___more_", "Mix [2024] #1 & more!"},
      {long_name, "my_very_long_playlist_name_for_the_long_drive_home_" + std::string(49, 'x'), long_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string& key = c.key;
    EXPECT_EQ(lua_var_name(c.name), key);

    Pack pack;
    pack.add_cover(pack.add_song("Song", "untagged"));
    std::string console;
    ASSERT_TRUE(pack.generate(c.name, console));
    EXPECT_EQ(console, "Generating playlist file...\nCreated: " + c.shown + " Playlist (1 songs)\n\n");
    EXPECT_TRUE(fs::exists(pack.paths.album_covers_dir / utf8_path(key + "_playlist.png")));

    auto run = test::run_playlist_script(pack.script(key));
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.returned, json(true));
    ASSERT_EQ(run.merges.size(), 1u);
    EXPECT_EQ(run.merges[0].key, json(key));
    EXPECT_EQ(run.merges[0].name, json(c.shown));
    EXPECT_EQ(run.merges[0].cover, json(image_base + key + "_playlist.png"));
    expect_songs(run.merges[0], {{"Song", "Song", "Unknown", 1, image_base + "Song_art.png"}});
    // The merged playlist is found again under the key, unquoted after "playlists.".
    EXPECT_EQ(run.printed, (std::vector<std::string>{key + " playlist file loaded, current playlist size: 0",
                                                     "After merging " + key + " playlist, size: 1"}));
  }
}

TEST(LuaPlaylist, ScriptBytesMatchTheExpectedFile) {
  const std::string expected = read_file(SONGCRATE_SOURCE_DIR "/tests/playlist/road_trip_playlist.lua");
  ASSERT_FALSE(expected.empty());
  std::string crlf = expected;
  for (auto at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  // The writer ends its lines as it is told: the Windows build tells it CR LF.
  for (const auto& [line_ending, bytes] : {std::pair<std::string, std::string>{"\n", expected}, {"\r\n", crlf}}) {
    Pack pack;
    // Entries follow the playlist, not the names.
    for (const std::string song : {"Charlie", "Alpha", "Bravo"}) pack.add_song(song, "untagged");
    EXPECT_EQ(playlist_script(pack.run, "Road Trip", lua_var_name("Road Trip"), true, line_ending), bytes) << line_ending.size();
  }
}

TEST(LuaPlaylist, NoSongsWriteNothing) {
  Pack pack;
  pack.add_song("Only", "untagged").audio = SongStep::failed;
  pack.add_cover(pack.run.songs[0]);
  std::string console;
  EXPECT_FALSE(pack.generate("Mix", console));
  EXPECT_EQ(console, "Generating playlist file...\nERROR: No MP3 files found\n");
  EXPECT_FALSE(fs::exists(pack.script("mix")));
  EXPECT_FALSE(fs::exists(pack.paths.album_covers_dir / "mix_playlist.png"));
}

// Without a mosaic (no song has a cover, or it could not be made) the script names no image instead of a
// file the pack does not hold; kept songs are listed from what the run knows of them, their files being in
// the earlier archive.
TEST(LuaPlaylist, NamesNoMosaicThatIsNotMadeAndListsKeptSongs) {
  Pack pack;
  pack.add_song("Fetched", "untagged");
  Song kept;
  kept.position = 2;
  kept.name = "Kept_Song";
  kept.source = SongSource::kept;
  kept.kept_from = "Old_Name";
  kept.audio = SongStep::done;
  kept.subwoofer_made = true;
  kept.mp3.is_mp3 = true;
  kept.mp3.seconds = 215;
  describe(kept, "Kept Title", "Kept Artist");
  pack.run.songs.push_back(kept);

  std::string console;
  ASSERT_TRUE(pack.generate("Mix", console));
  EXPECT_EQ(console, "Generating playlist file...\nCreated: Mix Playlist (2 songs)\n\n");
  EXPECT_FALSE(fs::exists(pack.paths.album_covers_dir / "mix_playlist.png"));
  auto run = test::run_playlist_script(pack.script("mix"));
  ASSERT_TRUE(run.ok) << run.error;
  ASSERT_EQ(run.merges.size(), 1u);
  EXPECT_EQ(run.merges[0].cover, json(""));
  expect_songs(run.merges[0], {{"Fetched", "Fetched", "Unknown", 1, ""}, {"Kept_Song", "Kept Title", "Kept Artist", 215, ""}});
}

}  // namespace
}  // namespace songcrate

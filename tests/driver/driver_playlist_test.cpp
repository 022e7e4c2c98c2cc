// Console runs of the real executable against a fixture playlist: both passes, the archive and the transcript.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "audio/amplitude.h"
#include "common/console.h"
#include "base/text.h"
#include "pack/naming.h"
#include "platform/folder_claim.h"
#include "playlist/lua_playlist.h"
#include "platform/process.h"
#include "support/audio_fixture.h"
#include "support/console_run.h"
#include "support/windows_exe.h"
#include "support/linux_release.h"
#include "support/extractor_fixture.h"
#include "support/fixture_server.h"
#include "support/releases.h"
#include "support/standin_fixtures.h"
#include "support/fake_programs.h"
#include "support/images.h"
#include "support/test_parent.h"
#include "support/lua_script.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using test::ExtractorFixture;
using test::fixture_entry;
using test::fixture_playlist_address;
using test::read_file;
using test::run_songcrate;
using test::run_songcrate_checked;
using test::write_fake_program;

using test::rule;

// Names in the archive, as Python's zipfile reads them.
std::set<std::string> archive_names(const fs::path& archive) {
  ProcessOptions options;
  auto run = run_process("python3",
                         {"-c", "import sys, zipfile\nfor n in zipfile.ZipFile(sys.argv[1]).namelist(): print(n)",
                          archive.string()},
                         options);
  EXPECT_TRUE(run.succeeded()) << run.err;
  std::set<std::string> names;
  std::string line;
  for (char c : run.out) {
    if (c == '\n') {
      names.insert(line);
      line.clear();
    } else {
      line += c;
    }
  }
  return names;
}

std::string archive_member(const fs::path& archive, const std::string& name) {
  auto run = run_process(
      "python3", {"-c", "import sys, zipfile\nsys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))",
                  archive.string(), name});
  EXPECT_TRUE(run.succeeded()) << run.err;
  return run.out;
}

// An entry's CRC and compressed bytes as the archive holds them.
std::string archive_raw_member(const fs::path& archive, const std::string& name) {
  auto run = run_process(
      "python3", {"-c",
                  "import struct, sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1]); i = z.getinfo(sys.argv[2]); raw = open(sys.argv[1], 'rb').read()\n"
                  "n, e = struct.unpack('<HH', raw[i.header_offset + 26:i.header_offset + 30])\n"
                  "start = i.header_offset + 30 + n + e\n"
                  "print(i.CRC, i.compress_type, raw[start:start + i.compress_size].hex())",
                  archive.string(), name});
  EXPECT_TRUE(run.succeeded()) << run.err;
  return run.out;
}

// The transcript from the name prompt on, once the playlist name is `name` ("Road Trip" unless given);
// `game_line` says where the pack goes.
std::string after_name(const std::string& game_line, const std::string& passes, const fs::path& archive,
                       const std::string& name = "Road Trip") {
  std::string size = format_megabytes(fs::file_size(archive));
  return test::name_prompt + "\nCreating songcrate: " + name + "\n" + game_line + "\nSongcrate structure created: " +
         name + "\n\n" +
         "Enter YouTube Music playlist URL: " + passes + "Creating ZIP archive...\nCreated: " + name +
         "_Songcrate.zip (" + size + " MB)\n\n" + rule + "\nSONGCRATE COMPLETE!\n" + rule + "\nFile: " + name +
         "_Songcrate.zip\nSize: " + size + " MB\nName: " + name +
         "\n\nAutomatically installed in BeamNG.Drive\nReload BeamNG to see your playlist!\n" + rule + "\n" +
         test::exit_prompt;
}

// The transcript up to the name prompt when the checks install the JavaScript runtime as `package`.
std::string opening_installing(const std::string& package) { return test::welcome + test::checks_installing(package); }

// The archive paths of the images an address of the script names ("local://local/«path»").
std::string archive_path_of_image(const nlohmann::json& address) {
  const std::string image_base = "local://local/";
  std::string text = address.get<std::string>();
  EXPECT_EQ(text.rfind(image_base, 0), 0u) << text;
  return text.substr(std::min(image_base.size(), text.size()));
}

// Every archive path the script's playlist names: itself, its cover, and each song's four files.
std::set<std::string> paths_named_by(const test::LuaMerge& merge, const std::string& script_name) {
  std::set<std::string> named = {script_name, archive_path_of_image(merge.cover)};
  for (const auto& song : merge.songs) {
    named.insert(song.at("songPath").get<std::string>() + ".mp3");
    named.insert(song.at("songBassPath").get<std::string>() + ".mp3");
    named.insert(song.at("songDataPath").get<std::string>());
    named.insert(archive_path_of_image(song.at("albumArt")));
  }
  return named;
}

// Each song's title and artist by its song path.
std::map<std::string, std::pair<std::string, std::string>> titles_by_path(const test::LuaMerge& merge) {
  std::map<std::string, std::pair<std::string, std::string>> shown;
  for (const auto& song : merge.songs)
    shown[song.at("songPath").get<std::string>()] = {song.at("title").get<std::string>(),
                                                     song.at("artist").get<std::string>()};
  return shown;
}

// The playlist script of the archive run under LuaJIT, with its one merge (an empty one on failure).
test::LuaMerge archive_script_merge(const fs::path& archive, const std::string& script_name) {
  test::TempDir unpacked;
  const fs::path script = unpacked.path / fs::path(script_name).filename();
  test::write_file(script, archive_member(archive, script_name));
  auto run = test::run_playlist_script(script);
  EXPECT_TRUE(run.ok) << run.error;
  EXPECT_EQ(run.merges.size(), 1u);
  return run.merges.empty() ? test::LuaMerge{} : run.merges[0];
}

// The colour at the centre of each of the mosaic's four tiles, read from the archive; the mosaic must be a
// 500x500 three-band PNG.
std::vector<std::vector<double>> mosaic_tiles(const fs::path& archive, const std::string& mosaic_name) {
  test::TempDir unpacked;
  const fs::path mosaic = unpacked.path / "mosaic.png";
  test::write_file(mosaic, archive_member(archive, mosaic_name));
  const vips::VImage image = vips::VImage::new_from_file(mosaic.c_str());
  EXPECT_EQ(image.width(), 500);
  EXPECT_EQ(image.height(), 500);
  EXPECT_EQ(image.bands(), 3);
  EXPECT_EQ(std::string(image.get_string("vips-loader")), "pngload");
  std::vector<std::vector<double>> tiles;
  for (const auto& [x, y] : {std::pair{125, 125}, std::pair{375, 125}, std::pair{125, 375}, std::pair{375, 375}})
    tiles.push_back(test::pixel_at(mosaic, x, y));
  return tiles;
}

TEST(DriverPlaylistRun, ThreeSongsLandInTheArchive) {
  ExtractorFixture fixture;
  fs::create_directories(fixture.www / "img");
  const std::string titles[] = {"Song One", "Don't Stop", "AC/DC: Live"};
  const std::string ids[] = {"s1", "s2", "s3"};
  const std::string cover = test::encoded_image(test::solid_image(64, 64, {200, 30, 30}), ".jpg");
  nlohmann::json entries = nlohmann::json::array();
  for (int i = 0; i < 3; ++i) {
    nlohmann::json video = {{"title", titles[i]},
                            {"artist", "Artist " + std::to_string(i + 1)},
                            {"formats", {test::fixture_format(fixture.media("tone.m4a"))}}};
    // The third video offers no cover: its song points to the mosaic.
    if (i < 2) {
      test::write_file(fixture.www / "img" / (ids[i] + ".jpg"), cover);
      video["thumbnails"] = {{{"url", fixture.server->url("/img/" + ids[i] + ".jpg")}, {"width", 544}, {"height", 544}}};
    }
    fixture.add_video(ids[i], video);
    entries.push_back(fixture_entry(ids[i], titles[i]));
  }
  fixture.add_playlist("mix", "Road Trip Mix", entries);

  // The whole run as a user on a machine without Deno sees it: the checks install it with the system's
  // installer (a stand-in), and Debian's ffmpeg and yt-dlp do the rest.
  auto home = fixture.folder / "home";
  const fs::path tools = fixture.folder / "tools";
  write_fake_program(tools, "fake-installer",
                     "echo \"$*\" >> '" + (tools / "installer.log").string() + "'\n"
                     "printf '#!/bin/sh\\necho deno 2.5.0\\n' > '" + (tools / "deno").string() + "'\n"
                     "/bin/chmod +x '" + (tools / "deno").string() + "'");
  const auto system_path = std::getenv("PATH");
  auto run = run_songcrate(home, "\nRoad Trip\n" + fixture_playlist_address("mix") + "\n\n",
                           {{"PATH", tools.string() + ":" + (system_path ? system_path : "/usr/bin:/bin")},
                            {std::string(installer_variable), "fake-installer install --id"}});
  EXPECT_EQ(test::read_file(tools / "installer.log"), "install --id deno\n");
  auto mods = test::native_mods_in(home);
  auto archive = mods / "Road Trip_Songcrate.zip";
  ASSERT_TRUE(fs::exists(archive)) << run.output;
  EXPECT_FALSE(fs::exists(mods / "Road Trip_Songcrate"));

  // Progress writes depend on how yt-dlp splits the transfer: check their form, then take them out.
  const std::regex progress(R"(\r\[[1-3]/3\] [0-9]+% - (Song One|Don't Stop|AC/DC: Live) {20}(?=\r))");
  std::set<std::string> shown;
  for (std::sregex_iterator it(run.output.begin(), run.output.end(), progress), end; it != end; ++it)
    shown.insert((*it)[1]);
  EXPECT_EQ(shown, (std::set<std::string>{"Song One", "Don't Stop", "AC/DC: Live"}));
  std::string transcript = std::regex_replace(run.output, progress, "");

  const std::string pad(30, ' ');
  const std::string passes =
      "\nFetching playlist information...\nFound 3 songs: Road Trip Mix\n\n"
      "[1/3] Song One... OK\n[2/3] Don't Stop... OK\n[3/3] AC/DC: Live... NO THUMBNAIL\n"
      "\nAlbum covers downloaded\n\n"
      "\nDownloading music files...\n\n"
      "\r[1/3] OK - Song_One" + pad + "\n\r[2/3] OK - Dont_Stop" + pad + "\n\r[3/3] OK - ACDC_Live" + pad + "\n" +
      "\nMusic download complete\n\n" +
      "Generating playlist file...\nCreated: Road Trip Playlist (3 songs)\n\n";
  // Debian's yt-dlp is older than 90 days: its warning names the version and the update command.
  const std::regex stale("WARNING: yt-dlp [0-9.]+ is more than 90 days old and may no longer read YouTube; "
                         "update it with: [^\n]+\n");
  EXPECT_TRUE(std::regex_search(transcript, stale)) << transcript;
  transcript = std::regex_replace(transcript, stale, "", std::regex_constants::format_first_only);
  EXPECT_EQ(transcript, opening_installing("deno") + after_name(test::native_game_line(home), passes, archive));

  // The game runs the script from the unpacked archive: every file it names must be there, the metadata
  // file must not.
  const auto names = archive_names(archive);
  EXPECT_FALSE(names.count("vehicles/metadata.json"));
  const std::string script_name = "vehicles/common/lua/songs/road_trip_playlist.lua";
  ASSERT_TRUE(names.count(script_name));
  const auto merge = archive_script_merge(archive, script_name);
  EXPECT_EQ(merge.key, "road_trip");
  EXPECT_EQ(merge.name, "Road Trip");
  const auto named = paths_named_by(merge, script_name);
  for (const auto& song : merge.songs) EXPECT_EQ(song.at("duration"), 1);
  EXPECT_EQ(names, named);
  EXPECT_TRUE(named.count("vehicles/common/album_covers/road_trip_playlist.png"));
  EXPECT_TRUE(named.count("vehicles/common/album_covers/Dont_Stop_art.png"));
  EXPECT_FALSE(named.count("vehicles/common/album_covers/ACDC_Live_art.png"));
  EXPECT_EQ(titles_by_path(merge), (std::map<std::string, std::pair<std::string, std::string>>{
                          {"art/sound/music/Song_One", {"Song One", "Artist 1"}},
                          {"art/sound/music/Dont_Stop", {"Don't Stop", "Artist 2"}},
                          {"art/sound/music/ACDC_Live", {"AC/DC: Live", "Artist 3"}}}));
  EXPECT_EQ(archive_member(archive, "vehicles/common/album_covers/Dont_Stop_art.png"), cover);
  // The mosaic: the two covers repeated in its tiles.
  for (const auto& pixel : mosaic_tiles(archive, "vehicles/common/album_covers/road_trip_playlist.png")) {
    EXPECT_NEAR(pixel[0], 200, 8);
    EXPECT_NEAR(pixel[1], 30, 8);
  }
  auto data = archive_member(archive, "art/sound/music/ACDC_Live_data.json");
  EXPECT_EQ(data.rfind("{\"interval\":", 0), 0u) << data;
  EXPECT_EQ(archive_member(archive, "art/sound/music/ACDC_Live.mp3").substr(0, 3), "ID3");
}

// Sizes of the archive's entries by name.
std::map<std::string, long> archive_sizes(const fs::path& archive) {
  auto run = run_process("python3",
                         {"-c", "import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): "
                                "print(i.file_size, i.filename)",
                          archive.string()});
  EXPECT_TRUE(run.succeeded()) << run.err;
  std::map<std::string, long> sizes;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) {
    const auto blank = line.find(' ');
    sizes[line.substr(blank + 1)] = std::stol(line.substr(0, blank));
  }
  return sizes;
}

// Titles that clash, clean to nothing or carry control characters, and a cover too large to take: every
// song keeps its own files, and nothing from outside reaches the console raw.
TEST(DriverPlaylistRun, EverySongKeepsItsOwnFiles) {
  ExtractorFixture fixture;
  const std::string controls = "Bell\a Esc\x1B[2J CR\r";
  struct Song {
    std::string id, title, media;
    double seconds;
  };
  // Each song lasts a different time, so its MP3's size tells whose audio it holds.
  const Song songs[] = {{"h1", "Home", "one.m4a", 1}, {"h2", "Home", "two.m4a", 2}, {"h3", "HOME", "three.m4a", 3},
                        {"q4", "???", "four.m4a", 4}, {"c5", controls, "one.m4a", 1}};
  // One byte past the 20 MB a cover may have.
  test::write_file(fixture.www / "img" / "huge.png", std::string(20 * 1024 * 1024 + 1, 'x'));
  nlohmann::json entries = nlohmann::json::array();
  int n = 0;
  for (const auto& song : songs) {
    ++n;
    const std::string image = song.id == "c5" ? "huge.png" : song.id + ".png";
    if (song.id != "c5") test::write_file(fixture.www / "img" / image, test::tagged_png("cover of " + song.id));
    fixture.add_video(song.id, {{"title", song.title},
                                {"artist", "Artist " + std::to_string(n)},
                                {"thumbnails", {{{"url", fixture.server->url("/img/" + image)}, {"width", 544},
                                                 {"height", 544}}}},
                                {"formats", {test::fixture_format(fixture.media(song.media, song.seconds))}}});
    entries.push_back(fixture_entry(song.id, song.title));
  }
  fixture.add_playlist("clash", "Clash", entries);

  auto home = fixture.folder / "home";
  auto run = run_songcrate_checked(home, "\nClash\n" + fixture_playlist_address("clash") + "\n\n");
  auto archive = test::native_mods_in(home) / "Clash_Songcrate.zip";
  ASSERT_TRUE(fs::exists(archive)) << run.output;

  const std::string shown = "Bell\xEF\xBF\xBD Esc\xEF\xBF\xBD[2J CR\xEF\xBF\xBD";
  const std::string pad(30, ' ');
  for (const std::string& line :
       {"[1/5] Home... OK\n[2/5] Home... OK\n[3/5] HOME... OK\n[4/5] ???... OK\n[5/5] " + shown + "... ERROR: the cover is larger than 20 MB\n",
        "\r[1/5] OK - Home" + pad + "\n", "\r[2/5] OK - Home_2" + pad + "\n", "\r[3/5] OK - HOME_3" + pad + "\n",
        "\r[4/5] OK - song_4" + pad + "\n", "\r[5/5] OK - Bell_Esc[2J_CR" + pad + "\n"})
    EXPECT_NE(run.output.find(line), std::string::npos) << line;
  EXPECT_EQ(run.output.find_first_of("\a\x1B"), std::string::npos);
  // Every carriage return is the pass's own, rewriting a song's line from its start.
  for (auto at = run.output.find('\r'); at != std::string::npos; at = run.output.find('\r', at + 1))
    EXPECT_EQ(run.output.substr(at, 2), "\r[");

  const auto sizes = archive_sizes(archive);
  std::set<std::string> lowered;
  for (const auto& [name, size] : sizes) lowered.insert(to_lower(name));
  EXPECT_EQ(lowered.size(), sizes.size());
  std::set<std::string> expected = {"vehicles/common/lua/songs/clash_playlist.lua",
                                    "vehicles/common/album_covers/clash_playlist.png"};
  for (const std::string song : {"Home", "Home_2", "HOME_3", "song_4", "Bell_Esc[2J_CR"}) {
    for (const std::string suffix : {".mp3", "_bass.mp3", "_data.json"}) expected.insert("art/sound/music/" + song + suffix);
    if (song != "Bell_Esc[2J_CR") expected.insert("vehicles/common/album_covers/" + song + "_art.png");
  }
  EXPECT_EQ(archive_names(archive), expected);
  const std::string music = "art/sound/music/";
  ASSERT_EQ(sizes.count(music + "song_4.mp3"), 1u);
  EXPECT_LT(sizes.at(music + "Home.mp3"), sizes.at(music + "Home_2.mp3"));
  EXPECT_LT(sizes.at(music + "Home_2.mp3"), sizes.at(music + "HOME_3.mp3"));
  EXPECT_LT(sizes.at(music + "HOME_3.mp3"), sizes.at(music + "song_4.mp3"));
  EXPECT_EQ(archive_member(archive, "vehicles/common/album_covers/Home_2_art.png"), test::tagged_png("cover of h2"));
  EXPECT_EQ(archive_member(archive, "vehicles/common/album_covers/song_4_art.png"), test::tagged_png("cover of q4"));
  // Each song keeps its own title and artist through the metadata records into the script, exactly.
  const auto merge = archive_script_merge(archive, "vehicles/common/lua/songs/clash_playlist.lua");
  const std::map<std::string, std::pair<std::string, std::string>> expected_songs = {
      {music + "Home", {"Home", "Artist 1"}},
      {music + "Home_2", {"Home", "Artist 2"}},
      {music + "HOME_3", {"HOME", "Artist 3"}},
      {music + "song_4", {"???", "Artist 4"}},
      {music + "Bell_Esc[2J_CR", {"Bell\a Esc\x1B[2J CR\r", "Artist 5"}}};
  EXPECT_EQ(titles_by_path(merge), expected_songs);
}

// A name typed on a console that does not speak UTF-8 (LANG=C): the pack folder gets a valid name, which
// yt-dlp reports as it is, so the downloaded song is not taken for a leftover.
TEST(DriverPlaylistRun, ANameTypedInAnotherEncodingKeepsItsSongs) {
  ExtractorFixture fixture;
  fixture.add_video("l1", {{"title", "Latin Song"}, {"formats", {test::fixture_format(fixture.media("tone.m4a"))}}});
  fixture.add_playlist("latin", "Latin Mix", {fixture_entry("l1", "Latin Song")});

  auto home = fixture.folder / "home";
  auto run = run_songcrate_checked(home, "\nCaf\xE9 Mix\n" + fixture_playlist_address("latin") + "\n\n",
                                   {{"LANG", "C"}, {"LC_ALL", "C"}});
  const fs::path mods = test::native_mods_in(home);
  const std::vector<std::string> left = test::names_in(mods);
  ASSERT_EQ(left.size(), 1u) << run.output;
  EXPECT_EQ(archive_names(mods / utf8_path(left[0])).count("art/sound/music/Latin_Song.mp3"), 1u) << run.output;
  EXPECT_EQ(left[0], "Caf\xEF\xBF\xBD Mix_Songcrate.zip");
}

// Titles whose song files would pass the file system's 255 bytes keep every file, under a name cut to fit.
TEST(DriverPlaylistRun, LongTitlesKeepEveryFileOfTheirSong) {
  ExtractorFixture fixture;
  const std::string titles[] = {std::string(250, 'a'), std::string(300, 'b')};
  fixture.add_video("t1", {{"title", titles[0]}, {"formats", {test::fixture_format(fixture.media("tone.m4a"))}}});
  fixture.add_video("t2", {{"title", titles[1]}, {"formats", {test::fixture_format(fixture.media("tone.m4a"))}}});
  fixture.add_playlist("long", "Long Mix", {fixture_entry("t1", titles[0]), fixture_entry("t2", titles[1])});

  auto home = fixture.folder / "home";
  auto run = run_songcrate_checked(home, "\nLong\n" + fixture_playlist_address("long") + "\n\n");
  const auto archive = test::native_mods_in(home) / "Long_Songcrate.zip";
  ASSERT_TRUE(fs::exists(archive)) << run.output;
  std::set<std::string> expected = {"vehicles/common/lua/songs/long_playlist.lua"};
  for (const std::string& song : {std::string(245, 'a'), std::string(245, 'b')})
    for (const std::string ending : {".mp3", "_bass.mp3", "_data.json"}) expected.insert("art/sound/music/" + song + ending);
  EXPECT_EQ(archive_names(archive), expected) << run.output;
}

// A playlist that cannot be read gives no song: the pack the user has under that name stays as it was,
// and the listing's failure is told once.
TEST(DriverPlaylistRun, ARunWithNoSongKeepsTheEarlierArchive) {
  ExtractorFixture fixture;
  auto home = fixture.folder / "home";
  const fs::path archive = test::native_mods_in(home) / "Road Trip_Songcrate.zip";
  test::write_file(archive, "the pack the user has");
  auto run = run_songcrate_checked(home, "\nRoad Trip\n" + fixture_playlist_address("missing") + "\n\n");
  EXPECT_EQ(test::read_file(archive), "the pack the user has");
  EXPECT_FALSE(fs::exists(test::native_mods_in(home) / "Road Trip_Songcrate"));
  const std::string message = "[fixture:playlist] missing: The playlist does not exist.";
  const std::string start = test::name_prompt;
  ASSERT_NE(run.output.find(start), std::string::npos);
  EXPECT_EQ(run.output.substr(run.output.find(start)),
            test::name_prompt + "\nCreating songcrate: Road Trip\n" + test::native_game_line(home) +
                "\nSongcrate structure created: Road Trip\n\n" +
                "Enter YouTube Music playlist URL: Not reusing Road Trip_Songcrate.zip: it is not a readable ZIP "
                "archive (Not a zip archive)\n\nFetching playlist information...\nERROR: " + message + "\n" +
                "ERROR: No song was fetched, so nothing was packed\n" + test::exit_prompt);
}

// A fixture playlist "mix" of songs (id, title), each a one-second tone; the listing's titles are the
// videos' own.
void set_playlist(ExtractorFixture& fixture, const std::vector<std::pair<std::string, std::string>>& songs) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& [id, title] : songs) {
    if (!fixture.data["videos"].contains(id)) fixture.add_song(id, title);
    fixture.data["videos"][id]["title"] = title;
    entries.push_back(fixture_entry(id, title));
  }
  fixture.add_playlist("mix", "Mix", entries);
}

// A home whose mods folder may hold a "Road Trip" pack, and the input of a run under that name over the
// fixture's playlist "mix".
struct RerunHome {
  ExtractorFixture fixture;
  fs::path home = fixture.folder / "home";
  fs::path archive = test::native_mods_in(home) / "Road Trip_Songcrate.zip";
  std::string input = "\nRoad Trip\n" + fixture_playlist_address("mix") + "\n\n";
};

// A run's transcript from the covers pass to the script, progress writes taken out.
std::string passes_of(const test::ConsoleRun& run) {
  static const std::regex progress(R"(\r\[\d+/\d+\] [0-9]+% - [^\r\n]*? {20}(?=\r))");
  const std::string output = std::regex_replace(run.output, progress, "");
  const auto from = output.find("\nFetching playlist information...");
  const auto to = output.find("Creating ZIP archive...");
  if (from == std::string::npos) return output;
  return output.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Video extractions the plugin answered since `from` calls, by id.
std::vector<std::string> extracted_since(const ExtractorFixture& fixture, std::size_t from) {
  std::vector<std::string> ids;
  const auto calls = fixture.calls();
  for (std::size_t i = from; i < calls.size(); ++i) ids.push_back(calls[i]["id"].get<std::string>());
  return ids;
}

// Users run again under the same name after changing their playlist: the songs the pack already has come
// back from it by video id, under the names the listing now gives them, in the playlist's order; only the
// new song is asked of YouTube, and the one that left the playlist leaves the pack.
TEST(DriverRerun, KeepsTheEarlierPacksSongsByVideoId) {
  RerunHome rerun;
  auto& [fixture, home, archive, input] = rerun;
  set_playlist(fixture, {{"a", "A"}, {"b", "B"}, {"c", "C"}});
  const std::string cover = test::encoded_image(test::solid_image(64, 64, {200, 30, 30}), ".jpg");
  test::write_file(fixture.www / "img" / "b.jpg", cover);
  fixture.data["videos"]["b"]["thumbnails"] = {{{"url", fixture.server->url("/img/b.jpg")}, {"width", 544}, {"height", 544}}};
  fixture.add_playlist("mix", "Mix", fixture.data["playlists"]["mix"]["entries"]);
  run_songcrate_checked(home, input);
  ASSERT_TRUE(fs::exists(archive));
  const std::string b_audio = archive_member(archive, "art/sound/music/B.mp3");
  std::map<std::string, std::string> b_entries;
  for (const std::string file : {"B.mp3", "B_bass.mp3", "B_data.json"})
    b_entries[file] = archive_raw_member(archive, "art/sound/music/" + file);

  set_playlist(fixture, {{"c", "C"}, {"b", "B New"}, {"d", "D"}});
  const std::size_t calls = fixture.calls().size();
  const auto run = run_songcrate_checked(home, input);
  const std::string pad(30, ' ');
  EXPECT_EQ(passes_of(run),
            "\nFetching playlist information...\nFound 3 songs: Mix\n\n"
            "[1/3] C... KEPT\n[2/3] B New... KEPT\n[3/3] D... NO THUMBNAIL\n"
            "\nAlbum covers downloaded\n\n"
            "\nDownloading music files...\n\n"
            "\r[1/3] KEPT - C" + pad + "\n\r[2/3] KEPT - B_New" + pad + "\n\r[3/3] OK - D" + pad + "\n" +
            "\nMusic download complete\n\n" +
            "Generating playlist file...\nCreated: Road Trip Playlist (3 songs)\n\n");
  EXPECT_EQ(extracted_since(fixture, calls), (std::vector<std::string>{"mix", "d"}));

  const std::string script = "vehicles/common/lua/songs/road_trip_playlist.lua";
  const auto merge = archive_script_merge(archive, script);
  EXPECT_EQ(archive_names(archive), paths_named_by(merge, script));
  std::vector<std::string> order;
  for (const auto& song : merge.songs) order.push_back(song.at("songPath").get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"art/sound/music/C", "art/sound/music/B_New", "art/sound/music/D"}));
  EXPECT_EQ(archive_member(archive, "art/sound/music/B_New.mp3"), b_audio);
  // Kept entries were copied as they were compressed, never unpacked and deflated again.
  for (const auto& [file, raw] : b_entries) {
    const std::string renamed = "B_New" + file.substr(1);
    EXPECT_EQ(archive_raw_member(archive, "art/sound/music/" + renamed), raw) << renamed;
  }
  // Its cover came along, under the new name, and the display texts with it.
  EXPECT_EQ(archive_member(archive, "vehicles/common/album_covers/B_New_art.png"), cover);
  EXPECT_EQ(titles_by_path(merge).at("art/sound/music/B_New"), (std::pair<std::string, std::string>{"B", "Unknown"}));

  // The pack made from kept songs remembers them too: a third run asks YouTube for nothing but the listing.
  const std::size_t before_third = fixture.calls().size();
  run_songcrate_checked(home, input);
  EXPECT_EQ(extracted_since(fixture, before_third), (std::vector<std::string>{"mix"}));
}

// An earlier archive the program cannot use is said so once, and every song is fetched as in a first run.
TEST(DriverRerun, AnEarlierArchiveItCannotUseIsNotReused) {
  struct Case {
    const char* what;
    std::string bytes;  // the earlier archive
    std::string reason;
  };
  static constexpr char empty_zip[22] = {'P', 'K', 5, 6};
  // An archive that cannot be read at all is never replaced: see APackWhosePlaylistCannotBeReadIsKept.
  const Case cases[] = {
      {"made without the records", std::string(empty_zip, sizeof empty_zip), "it holds no record of its songs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExtractorFixture fixture;
    const auto home = fixture.folder / "home";
    set_playlist(fixture, {{"a", "A"}});
    const fs::path archive = test::native_mods_in(home) / "Road Trip_Songcrate.zip";
    test::write_file(archive, c.bytes);
    const auto run = run_songcrate_checked(home, "\nRoad Trip\n" + fixture_playlist_address("mix") + "\n\n");
    EXPECT_NE(run.output.find("Enter YouTube Music playlist URL: Not reusing Road Trip_Songcrate.zip: " + c.reason +
                              "\n\nFetching playlist information..."),
              std::string::npos) << run.output;
    EXPECT_NE(run.output.find("[1/1] A... NO THUMBNAIL\n"), std::string::npos) << run.output;
    EXPECT_TRUE(archive_names(archive).count("art/sound/music/A.mp3"));
  }
}

// A folder where the archive belongs: no archive could take its place, so that is said before anything is
// asked or fetched, and the folder is left as it is.
TEST(DriverPlaylistRun, AFolderWhereTheArchiveBelongsEndsTheRunAtOnce) {
  ExtractorFixture fixture;
  const auto home = fixture.folder / "home";
  set_playlist(fixture, {{"a", "A"}});
  const fs::path mods = test::native_mods_in(home);
  const fs::path archive = mods / "Road Trip_Songcrate.zip";
  test::write_file(archive / "inside.txt", "a folder in the way");
  const auto run = run_songcrate_checked(home, "\nRoad Trip\n" + fixture_playlist_address("mix") + "\n\n");
  const std::string ending = "\nCreating songcrate: Road Trip\n" + test::native_game_line(home) +
                             "\nSongcrate structure created: Road Trip\n\nERROR: " + archive.string() +
                             " is a folder, not an archive\n" + test::exit_prompt;
  ASSERT_GE(run.output.size(), ending.size());
  EXPECT_EQ(run.output.substr(run.output.size() - ending.size()), ending) << run.output;
  EXPECT_TRUE(fixture.calls().empty());
  EXPECT_EQ(test::read_file(archive / "inside.txt"), "a folder in the way");
  EXPECT_EQ(test::names_in(mods), std::vector<std::string>{"Road Trip_Songcrate.zip"});
}

// YouTube refuses half-way: the pack holds what the run got, and the next run under the same name asks
// only for the rest and completes it.
TEST(DriverRerun, TheRunAfterARefusalCompletesThePack) {
  RerunHome rerun;
  auto& [fixture, home, archive, input] = rerun;
  set_playlist(fixture, {{"a", "A"}, {"b", "B"}, {"c", "C"}});
  fixture.data["videos"]["b"]["fail"] =
      "Video unavailable. This content isn't available, try again later. The current session has been "
      "rate-limited by YouTube for up to an hour.";
  fixture.add_playlist("mix", "Mix", fixture.data["playlists"]["mix"]["entries"]);
  const auto refused = run_songcrate_checked(home, input);
  EXPECT_NE(refused.output.find("[2/3] B... SKIPPED\nSTOPPED: YouTube has rate-limited this session. 2 songs were "
                                "not fetched; run again with the same name in an hour to add them.\n"),
            std::string::npos) << refused.output;
  EXPECT_EQ(archive_names(archive).count("art/sound/music/A.mp3"), 1u);
  EXPECT_EQ(archive_names(archive).count("art/sound/music/C.mp3"), 0u);

  fixture.data["videos"]["b"].erase("fail");
  fixture.add_playlist("mix", "Mix", fixture.data["playlists"]["mix"]["entries"]);
  const std::size_t calls = fixture.calls().size();
  const auto completed = run_songcrate_checked(home, input);
  EXPECT_NE(completed.output.find("[1/3] A... KEPT\n[2/3] B... NO THUMBNAIL\n[3/3] C... NO THUMBNAIL\n"),
            std::string::npos) << completed.output;
  const auto extracted = extracted_since(fixture, calls);
  EXPECT_EQ(std::set<std::string>(extracted.begin(), extracted.end()), (std::set<std::string>{"mix", "b", "c"}));
  EXPECT_EQ(extracted.size(), 3u);
  const auto names = archive_names(archive);
  for (const char* song : {"A", "B", "C"}) {
    EXPECT_EQ(names.count("art/sound/music/" + std::string(song) + ".mp3"), 1u) << song;
  }
}

// The rate-limit waits come from the environment: with short ones the same run waits until YouTube answers
// again and completes the pack. A value that is no time is named at start-up and not used.
TEST(DriverRerun, TheRateLimitWaitsComeFromTheEnvironment) {
  RerunHome rerun;
  auto& [fixture, home, archive, input] = rerun;
  set_playlist(fixture, {{"a", "A"}, {"b", "B"}, {"c", "C"}});
  // Refused in the covers pass and by the first try after a wait; the second try is answered.
  fixture.data["videos"]["b"]["refuse"] = 2;
  fixture.add_video("b", fixture.data["videos"]["b"]);
  const auto run = run_songcrate_checked(
      home, "\nRoad Trip\n" + fixture_playlist_address("mix") + "\ny\n\n",
      {{"SONGCRATE_RATE_LIMIT_WAITS", "0.001"}, {"SONGCRATE_RATE_LIMIT_LIMIT", "soon"}});
  EXPECT_NE(run.output.find("Not using SONGCRATE_RATE_LIMIT_LIMIT=soon: give the limit in minutes, above 0 and at "
                            "most a week, such as 360\nChecking for ffmpeg...\n"),
            std::string::npos) << run.output;
  EXPECT_NE(run.output.find("STOPPED: YouTube has rate-limited this session."), std::string::npos) << run.output;
  std::size_t completions = 0;
  for (auto at = run.output.find("SONGCRATE COMPLETE!"); at != std::string::npos;
       at = run.output.find("SONGCRATE COMPLETE!", at + 1))
    ++completions;
  EXPECT_EQ(completions, 2u) << run.output;
  const auto names = archive_names(archive);
  for (const char* song : {"A", "B", "C"}) {
    EXPECT_EQ(names.count("art/sound/music/" + std::string(song) + ".mp3"), 1u) << song;
  }
}

// yt-dlp expands environment variables and a leading "~" in the paths it is given: a mods folder whose path
// holds what it would expand still gets every song.
TEST(DriverPlaylistRun, AModsFolderPathYtDlpWouldExpandKeepsItsSongs) {
  ExtractorFixture fixture;
  fixture.add_song("a", "A");
  fixture.add_playlist("mix", "Mix", {fixture_entry("a", "A")});
  const fs::path home = fixture.folder / "home";
  for (const char* name : {"cash $HOME", "%TEMP%", "%(id)s", "~"}) {
    SCOPED_TRACE(name);
    const fs::path mods = fixture.folder / name / "mods";
    const auto run = run_songcrate_checked(home, "\nRoad Trip\n" + fixture_playlist_address("mix") + "\n\n",
                                           {{"SONGCRATE_MODS_FOLDER", path_utf8(mods)}, {"TEMP", path_utf8(home)}});
    EXPECT_NE(run.output.find("\r[1/1] OK - A"), std::string::npos) << run.output;
    const fs::path archive = mods / "Road Trip_Songcrate.zip";
    ASSERT_TRUE(fs::exists(archive)) << run.output;
    EXPECT_EQ(archive_names(archive).count("art/sound/music/A.mp3"), 1u);
    fs::remove_all(fixture.folder / name);
  }
}

// The process id of the program running with this home folder, read from /proc; empty when none runs.
std::string pid_with_home(const fs::path& home) {
  const std::string wanted = "HOME=" + home.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string environment;
    try {
      environment = read_file(entry.path() / "environ");
    } catch (...) {
      continue;
    }
    if (read_file(entry.path() / "comm").rfind("songcrate", 0) != 0) continue;
    std::size_t at = 0;
    for (std::size_t end; (end = environment.find('\0', at)) != std::string::npos; at = end + 1)
      if (environment.compare(at, end - at, wanted) == 0) return pid;
  }
  return {};
}

// A run ended by a termination in the audio pass leaves nothing that takes its name: the next run under the
// same name is no versioned second pack, and it finishes the pack.
TEST(DriverRerun, ARunEndedHalfWayLeavesNoFolderThatTakesItsName) {
  RerunHome rerun;
  auto& [fixture, home, archive, input] = rerun;
  set_playlist(fixture, {{"a", "A"}, {"b", "B"}, {"c", "C"}});
  const fs::path mods = test::native_mods_in(home);
  std::thread terminator([&] {
    // The first song's download has begun in the folder the run builds its pack in.
    const fs::path music = mods / "Road Trip_Songcrate.tmp" / "art" / "sound" / "music";
    const bool downloading = test::wait_until([&] {
      std::error_code ec;
      return fs::is_directory(music, ec) && !fs::is_empty(music, ec);
    });
    const std::string pid = pid_with_home(home);
    EXPECT_TRUE(downloading && !pid.empty());
    if (!pid.empty()) test::send_signal("TERM", pid);
  });
  const auto ended = run_songcrate_checked(home, input);
  terminator.join();
  EXPECT_EQ(ended.output.find("SONGCRATE COMPLETE!"), std::string::npos) << ended.output;
  EXPECT_EQ(test::names_in(mods), std::vector<std::string>{});

  const auto again = run_songcrate_checked(home, input);
  EXPECT_EQ(again.output.find("Using versioned name"), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("SONGCRATE COMPLETE!"), std::string::npos) << again.output;
  EXPECT_EQ(test::names_in(mods), std::vector<std::string>{"Road Trip_Songcrate.zip"});
}

// A run under a name whose staging folder a running copy of the program holds leaves that folder to it and
// says so before anything is asked; a folder that a run which has ended left is cleared, and the pack made.
TEST(DriverRerun, ANameAnotherRunIsMakingIsLeftToIt) {
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "held by a running program" : "left by a run that has ended");
    RerunHome rerun;
    auto& [fixture, home, archive, input] = rerun;
    set_playlist(fixture, {{"a", "A"}});
    const fs::path staging = test::native_mods_in(home) / "Road Trip_Songcrate.tmp";
    const fs::path its_song = staging / "art" / "sound" / "music" / "A.mp3";
    // This test's process stands for the other run.
    ClaimAttempt other = claim_folder(staging);
    ASSERT_EQ(other.outcome, ClaimOutcome::claimed) << other.error;
    test::write_file(its_song, "the other run's song");
    if (!live) other.claim = FolderClaim();

    const auto run = run_songcrate_checked(home, input);
    if (live) {
      const std::string ending = "\nCreating songcrate: Road Trip\n" + test::native_game_line(home) +
                                 "\nERROR: Another run of the program is making Road Trip now; run again once it has "
                                 "ended\n" + test::exit_prompt;
      ASSERT_GE(run.output.size(), ending.size()) << run.output;
      EXPECT_EQ(run.output.substr(run.output.size() - ending.size()), ending);
      EXPECT_EQ(test::read_file(its_song), "the other run's song");
      EXPECT_TRUE(fixture.calls().empty());
      EXPECT_FALSE(fs::exists(archive));
    } else {
      EXPECT_EQ(run.output.find("Using versioned name"), std::string::npos) << run.output;
      EXPECT_NE(run.output.find("SONGCRATE COMPLETE!"), std::string::npos) << run.output;
      EXPECT_FALSE(fs::exists(staging));
      EXPECT_NE(archive_member(archive, "art/sound/music/A.mp3"), "the other run's song");
    }
  }
}

// A leftover staging folder whose lock file is a folder or a link is held by no run: it is cleared and the
// pack made under its own name, instead of every later run failing on the lock file.
TEST(DriverRerun, ALeftoverWhoseLockFileIsNoFileIsCleared) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a folder");
    RerunHome rerun;
    auto& [fixture, home, archive, input] = rerun;
    set_playlist(fixture, {{"a", "A"}});
    const fs::path staging = test::native_mods_in(home) / "Road Trip_Songcrate.tmp";
    const fs::path lock = staging / std::string(claim_lock_file_name);
    test::write_file(staging / "art" / "sound" / "music" / "A.mp3", "a killed run's song");
    if (link) {
      test::write_file(fixture.folder / "elsewhere.txt", "not the program's");
      fs::create_symlink(fixture.folder / "elsewhere.txt", lock);
    } else {
      fs::create_directories(lock / "inside");
    }
    const auto run = run_songcrate_checked(home, input);
    EXPECT_EQ(run.output.find("ERROR"), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("Using versioned name"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("SONGCRATE COMPLETE!"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
    EXPECT_NE(archive_member(archive, "art/sound/music/A.mp3"), "a killed run's song");
    if (link) {
      EXPECT_EQ(test::read_file(fixture.folder / "elsewhere.txt"), "not the program's");
    }
  }
}

// A join killed outright (SIGKILL, a power cut) leaves a file of the pack's size under a temporary name: a
// run writes its archive aside in its own staging folder, which the next run under the name clears, and the
// next run of any name clears those earlier versions left in the mods folder. Nothing else there is touched:
// no file of another name, no folder or link, nothing in the staging folder of a run still making its pack.
TEST(DriverRerun, AKilledJoinLeavesNothingPastTheNextRun) {
  RerunHome rerun;
  auto& [fixture, home, archive, input] = rerun;
  set_playlist(fixture, {{"a", "A"}});
  const fs::path mods = test::native_mods_in(home);
  const std::vector<std::string> leftovers = {"~0123456789abcdef", "~0123456789abcdef.k3j9x2",
                                              "~89abcdef01234567.0a1b2c3d"};
  for (const std::string& name : leftovers) test::write_file(mods / name, std::string(5 << 20, 'z'));
  const std::vector<std::string> others = {"Other_Songcrate.zip", "~0123456789ABCDEF", "~0123456789abcdef.zip",
                                           "~0123456789abcdef0", "~123456789abcdef", "x~0123456789abcdef"};
  for (const std::string& name : others) test::write_file(mods / name, "not a leftover");
  fs::create_directories(mods / "~fedcba9876543210");
  fs::create_symlink(fixture.folder / "elsewhere", mods / "~aaaaaaaaaaaaaaaa");
  test::write_file(fixture.folder / "elsewhere", "not the program's");
  // A killed run of this name, and a run of another name that is still joining its pack.
  const fs::path killed = mods / "Road Trip_Songcrate.tmp";
  test::write_file(killed / "~0123456789abcdef", std::string(5 << 20, 'z'));
  const fs::path live = mods / "Other_Songcrate.tmp";
  ClaimAttempt other = claim_folder(live);
  ASSERT_EQ(other.outcome, ClaimOutcome::claimed) << other.error;
  test::write_file(live / "~fedcba9876543210", "the other run's archive, half written");

  const auto run = run_songcrate_checked(home, input);
  EXPECT_NE(run.output.find("SONGCRATE COMPLETE!"), std::string::npos) << run.output;
  std::vector<std::string> expected = others;
  for (const char* name : {"Road Trip_Songcrate.zip", "Other_Songcrate.tmp", "~fedcba9876543210", "~aaaaaaaaaaaaaaaa"})
    expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(test::names_in(mods), expected);
  EXPECT_EQ(test::read_file(live / "~fedcba9876543210"), "the other run's archive, half written");
  EXPECT_EQ(test::read_file(fixture.folder / "elsewhere"), "not the program's");
}

// The archive's own comment, as Python's zipfile reads it.
std::string archive_comment(const fs::path& archive) {
  auto run = run_process("python3", {"-c", "import sys, zipfile\nsys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).comment)",
                                     archive.string()});
  EXPECT_TRUE(run.succeeded()) << run.err;
  return run.out;
}

// Gives the archive the comment `comment` in place of its own, its entries as they were.
void set_archive_comment(const fs::path& archive, const std::string& comment) {
  std::string hex;
  for (unsigned char c : comment) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
  auto run = run_process("python3", {"-c",
                                     "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'a')\n"
                                     "z.comment = bytes.fromhex(sys.argv[2])\nz.close()",
                                     archive.string(), hex});
  EXPECT_TRUE(run.succeeded()) << run.err;
}

// A pack records its playlist: the same playlist under its name updates it, also with only Enter typed at
// the address; another playlist leaves it byte for byte and goes to the first version that holds that
// playlist or is free, so that running the name with it again updates that version.
TEST(DriverPlaylistRecord, APackKnowsItsPlaylist) {
  RerunHome rerun;
  auto& [fixture, home, archive, input] = rerun;
  set_playlist(fixture, {{"a", "A"}, {"b", "B"}});
  fixture.add_song("c", "C");
  fixture.add_playlist("other", "Other", nlohmann::json::array({fixture_entry("c", "C")}));
  const std::string mix = fixture_playlist_address("mix");
  const std::string other = fixture_playlist_address("other");
  const fs::path mods = test::native_mods_in(home);
  const fs::path versioned = mods / "Road Trip_v1_Songcrate.zip";

  run_songcrate_checked(home, input);
  EXPECT_EQ(archive_comment(archive), "{\"playlist\":\"mix\",\"address\":\"" + mix + "\"}");
  const std::string first_pack = test::read_file(archive);

  const std::string another = "Enter YouTube Music playlist URL: Road Trip already holds 2 songs of another playlist (" +
                              mix + "); it stays as it is\nUsing versioned name: Road Trip_v1\n\nFetching playlist "
                              "information...\nFound 1 songs: Other\n\n";
  const auto to_other = run_songcrate_checked(home, "\nRoad Trip\n" + other + "\n\n");
  EXPECT_NE(to_other.output.find(another + "[1/1] C... NO THUMBNAIL\n"), std::string::npos) << to_other.output;
  EXPECT_NE(to_other.output.find("Name: Road Trip_v1\n"), std::string::npos) << to_other.output;
  EXPECT_EQ(test::read_file(archive), first_pack);
  EXPECT_TRUE(archive_names(versioned).count("art/sound/music/C.mp3"));
  EXPECT_EQ(archive_comment(versioned), "{\"playlist\":\"other\",\"address\":\"" + other + "\"}");

  // The second playlist again: its version is updated, not a third pack made.
  std::size_t calls = fixture.calls().size();
  const auto again = run_songcrate_checked(home, "\nRoad Trip\n" + other + "\n\n");
  EXPECT_NE(again.output.find(another + "[1/1] C... KEPT\n"), std::string::npos) << again.output;
  EXPECT_EQ(extracted_since(fixture, calls), std::vector<std::string>{"other"});
  EXPECT_EQ(test::read_file(archive), first_pack);
  EXPECT_EQ(test::names_in(mods), (std::vector<std::string>{"Road Trip_Songcrate.zip", "Road Trip_v1_Songcrate.zip"}));

  // Enter at the address updates the pack from the playlist it records, as a re-run with that address.
  calls = fixture.calls().size();
  const auto updated = run_songcrate_checked(home, "\nRoad Trip\n\n\n");
  EXPECT_NE(updated.output.find("Enter YouTube Music playlist URL: Updating from " + mix +
                                "\n\nFetching playlist information...\nFound 2 songs: Mix\n\n[1/2] A... KEPT\n"
                                "[2/2] B... KEPT\n"),
            std::string::npos) << updated.output;
  EXPECT_NE(updated.output.find("SONGCRATE COMPLETE!"), std::string::npos) << updated.output;
  EXPECT_EQ(extracted_since(fixture, calls), std::vector<std::string>{"mix"});
  EXPECT_EQ(archive_comment(archive), "{\"playlist\":\"mix\",\"address\":\"" + mix + "\"}");
}

// A pack whose archive records no playlist, or whose comment is damaged, oversized or names an id no
// address has, is a pack made before playlists were recorded: Enter at the address keeps it and fetches
// nothing, and another playlist under its name updates it as before.
TEST(DriverPlaylistRecord, AnArchiveWithoutAUsableRecordIsTreatedAsBefore) {
  const std::string mix = fixture_playlist_address("mix");
  struct Case {
    const char* what;
    std::string comment;
  };
  const Case cases[] = {
      {"made before", ""},
      {"damaged", "{\"playlist\":\"mix\",\"address\":\"" + mix},
      {"oversized", "{\"playlist\":\"mix\",\"address\":\"" + mix + "\"" + std::string(5000, ' ') + "}"},
      {"an odd id", "{\"playlist\":\"../mix\",\"address\":\"https://music.youtube.com/playlist?list=../mix\"}"},
      {"an address that is no web address", "{\"playlist\":\"mix\",\"address\":\"--exec=touch x?list=mix\"}"},
  };
  RerunHome rerun;
  auto& [fixture, home, archive, input] = rerun;
  set_playlist(fixture, {{"a", "A"}});
  fixture.add_song("c", "C");
  fixture.add_playlist("other", "Other", nlohmann::json::array({fixture_entry("c", "C")}));
  run_songcrate_checked(home, input);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_archive_comment(archive, c.comment);
    const std::string bytes = test::read_file(archive);
    const std::size_t calls = fixture.calls().size();
    const auto entered = run_songcrate_checked(home, "\nRoad Trip\n\n\n");
    EXPECT_NE(entered.output.find("Enter YouTube Music playlist URL: \nNo URL provided\nKept the existing Road "
                                  "Trip_Songcrate.zip\n"),
              std::string::npos) << entered.output;
    EXPECT_EQ(fixture.calls().size(), calls);
    EXPECT_EQ(test::read_file(archive), bytes);
  }
  // Another playlist under the name of a pack that records none, and shares none of its songs, leaves it.
  const std::string bytes = test::read_file(archive);
  const auto another = run_songcrate_checked(home, "\nRoad Trip\n" + fixture_playlist_address("other") + "\n\n");
  EXPECT_NE(another.output.find("Using versioned name: Road Trip_v1"), std::string::npos) << another.output;
  EXPECT_EQ(test::read_file(archive), bytes);
}

// A home for a "Road Trip" pack whose fixture holds the playlists "mix" (songs A and B) and "other" (song C).
struct TwoPlaylistsHome : RerunHome {
  // The names a test uses: the home, the pack's archive, the two playlists' addresses, the first version.
  struct Names {
    fs::path home, archive;
    std::string mix, other;
    fs::path versioned;
  };
  TwoPlaylistsHome() {
    set_playlist(fixture, {{"a", "A"}, {"b", "B"}});
    fixture.add_song("c", "C");
    fixture.add_playlist("other", "Other", nlohmann::json::array({fixture_entry("c", "C")}));
  }
  Names names() const {
    return {home, archive, fixture_playlist_address("mix"), fixture_playlist_address("other"),
            test::native_mods_in(home) / "Road Trip_v1_Songcrate.zip"};
  }
};

// Another playlist replaces no pack in any form of address yt-dlp reads and this program does not: a
// browse page, no scheme, characters outside ASCII, an address past the record's bound, list= twice (yt-dlp
// lists the first). What YouTube lists decides: the pack stays byte for byte, the run takes the first
// version, which records the id listed with an address that asks for it again. The pack's own playlist in
// those forms updates the pack.
TEST(DriverPlaylistRecord, WhatYouTubeListsDecidesWhosePackItIs) {
  const TwoPlaylistsHome world;
  const auto& [home, archive, mix, other, versioned] = world.names();
  run_songcrate_checked(home, world.input);
  const std::string first_pack = test::read_file(archive);
  struct Case {
    const char* what;
    std::string address;
    bool own;  // the pack's own playlist
  };
  const Case cases[] = {
      {"a browse page", "https://music.youtube.com/browse/VLother", false},
      {"no scheme", "music.youtube.com/playlist?list=other", false},
      {"a parameter outside ASCII", "https://music.youtube.com/playlist?list=other&si=caf\xC3\xA9", false},
      {"2 KB long", "https://music.youtube.com/playlist?list=other&pp=" + std::string(2048, 'x'), false},
      {"list= twice", "https://music.youtube.com/playlist?list=other&list=mix", false},
      {"its own playlist's browse page", "https://music.youtube.com/browse/VLmix", true},
      {"its own playlist, list= twice", "https://music.youtube.com/playlist?list=mix&list=other", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto run = run_songcrate_checked(home, "\nRoad Trip\n" + c.address + "\n\n");
    if (c.own) {
      EXPECT_NE(run.output.find("Found 2 songs: Mix\n\n[1/2] A... KEPT\n[2/2] B... KEPT\n"), std::string::npos)
          << run.output;
      EXPECT_EQ(run.output.find("Using versioned name"), std::string::npos) << run.output;
      EXPECT_FALSE(fs::exists(versioned));
      // Recorded as the page of the playlist listed, which the next run can ask for with nothing typed.
      EXPECT_EQ(archive_comment(archive), "{\"playlist\":\"mix\",\"address\":\"" + mix + "\"}");
      continue;
    }
    EXPECT_NE(run.output.find("Enter YouTube Music playlist URL: Road Trip already holds 2 songs of another "
                              "playlist (" + mix + "); it stays as it is\nUsing versioned name: Road Trip_v1\n\n"
                              "Fetching playlist information...\nFound 1 songs: Other\n\n[1/1] C... NO THUMBNAIL\n"),
              std::string::npos) << run.output;
    EXPECT_EQ(test::read_file(archive), first_pack);
    EXPECT_TRUE(archive_names(versioned).count("art/sound/music/C.mp3"));
    EXPECT_EQ(archive_comment(versioned), "{\"playlist\":\"other\",\"address\":\"" + other + "\"}");
    fs::remove(versioned);
  }
  // The page recorded for the pack's own playlist updates it with nothing typed.
  const auto updated = run_songcrate_checked(home, "\nRoad Trip\n\n\n");
  EXPECT_NE(updated.output.find("Updating from " + mix + "\n\nFetching playlist information...\nFound 2 songs: Mix\n"),
            std::string::npos) << updated.output;
}

// A pack whose playlist record cannot be read (the comment stripped, as re-zipping does, or one no run
// writes) is another playlist's unless the listing holds one of its songs' videos; an archive that cannot be
// read at all is never replaced, and the run says why. Either way the pack stays byte for byte and the run
// takes the first version; a playlist that shares a song with a pack without a record updates it.
TEST(DriverPlaylistRecord, APackWhosePlaylistCannotBeReadIsKept) {
  TwoPlaylistsHome world;
  const auto& [home, archive, mix, other, versioned] = world.names();
  run_songcrate_checked(home, world.input);
  const std::string made = test::read_file(archive);
  const std::string recorded_other = "Road Trip already holds 2 songs of another playlist (none of them is in this "
                                     "one); it stays as it is\nUsing versioned name: Road Trip_v1\n";
  struct Case {
    const char* what;
    std::string comment;  // in place of the pack's own
    bool appended;        // 1 MB appended after the archive's end
    std::string line;
  };
  const Case cases[] = {
      {"the comment stripped", "", false, recorded_other},
      {"a 64 KB comment", "{\"playlist\":\"other\",\"address\":\"" + other + "\"}" + std::string(65000, ' '), false,
       recorded_other},
      {"control characters", "{\"playlist\":\"other\",\"address\":\"" + other + "\\u0007\\r\"}", false, recorded_other},
      {"a javascript: address", "{\"playlist\":\"other\",\"address\":\"javascript:alert(1)//?list=other\"}", false,
       recorded_other},
      {"a 10 KB address", "{\"playlist\":\"other\",\"address\":\"" + other + "&x=" + std::string(10240, 'x') + "\"}",
       false, recorded_other},
      {"an id the address does not name", "{\"playlist\":\"other\",\"address\":\"" + mix + "\"}", false,
       recorded_other},
      {"1 MB after its end", "{\"playlist\":\"mix\",\"address\":\"" + mix + "\"}", true,
       "Not reusing Road Trip_Songcrate.zip: it is not a readable ZIP archive (Not a zip archive); it stays as it "
       "is\nUsing versioned name: Road Trip_v1\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_file(archive, made);
    set_archive_comment(archive, c.comment);
    if (c.appended) test::write_file(archive, test::read_file(archive) + std::string(1 << 20, '\0'));
    const std::string bytes = test::read_file(archive);
    const auto run = run_songcrate_checked(home, "\nRoad Trip\n" + other + "\n\n");
    EXPECT_NE(run.output.find("Enter YouTube Music playlist URL: " + c.line + "\nFetching playlist information...\n"
                              "Found 1 songs: Other\n\n[1/1] C... NO THUMBNAIL\n"),
              std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Name: Road Trip_v1\n"), std::string::npos) << run.output;
    EXPECT_EQ(test::read_file(archive), bytes);
    EXPECT_TRUE(archive_names(versioned).count("art/sound/music/C.mp3"));
    fs::remove(versioned);
  }
  // The pack's own songs in another playlist: the pack without a record is that playlist's, and updated.
  test::write_file(archive, made);
  set_archive_comment(archive, "");
  world.fixture.add_playlist("more", "More", nlohmann::json::array({fixture_entry("b", "B"), fixture_entry("c", "C")}));
  const auto shared = run_songcrate_checked(home, "\nRoad Trip\n" + fixture_playlist_address("more") + "\n\n");
  EXPECT_NE(shared.output.find("Found 2 songs: More\n\n[1/2] B... KEPT\n[2/2] C... NO THUMBNAIL\n"), std::string::npos)
      << shared.output;
  EXPECT_NE(shared.output.find("Name: Road Trip\n"), std::string::npos) << shared.output;
  EXPECT_FALSE(fs::exists(versioned));
  EXPECT_EQ(archive_comment(archive), "{\"playlist\":\"more\",\"address\":\"" + fixture_playlist_address("more") + "\"}");
}

// The number of UTF-16 units of UTF-8 text, which is what Windows counts in a path.
[[maybe_unused]] std::size_t utf16_length(const std::string& text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// The cross-built program run as a Windows user runs it, from the banner to the archive: its own user
// profile, the system's installer (winget) installing Deno, yt-dlp and ffmpeg found on PATH, covers over
// HTTPS through Windows' own TLS, a non-ASCII pack name whose files lie past 260 characters of path, and a
// title that Windows reads as a device name. The outside programs are Windows stand-ins answering from a
// fixture, since wine cannot give a Windows program a Linux child's exit status.
TEST(DriverPlaylistRun, WholeRunOfTheWindowsExecutableUnderWine) {
#ifndef SONGCRATE_WINDOWS_EXE
  GTEST_SKIP() << "no Windows executable configured (SONGCRATE_WINDOWS_EXE)";
#else
  const fs::path windows_build = fs::path(SONGCRATE_WINDOWS_EXE).parent_path();
  test::TempDir scratch;
  const fs::path www = scratch.path / "www";
  const std::string red = test::encoded_image(test::solid_image(64, 64, {200, 30, 30}), ".jpg");
  const std::string blue = test::encoded_image(test::solid_image(64, 64, {30, 30, 200}), ".png");
  test::write_file(www / "img" / "red.jpg", red);
  test::write_file(www / "img" / "blue.png", blue);
  // Schannel checks the certificate against the host name: localhost, which the test certificate names.
  const test::FixtureServer server(www, 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");
  const auto cover = [&](const std::string& file) {
    return nlohmann::json::array(
        {{{"url", "https://localhost:" + std::to_string(server.port) + "/img/" + file}, {"width", 544}, {"height", 544}}});
  };

  // What the stand-ins deliver: a song as yt-dlp converts it, a bass track, and the samples ffmpeg decodes.
  const fs::path media = scratch.path / "media";
  fs::create_directories(media);
  for (const auto& [file, tone] : {std::pair{"song.mp3", "sine=frequency=440:duration=1"},
                                   std::pair{"bass.mp3", "sine=frequency=50:duration=1"}}) {
    const auto made = run_process("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", tone, "-b:a", "192k",
                                             (media / file).string()});
    ASSERT_TRUE(made.succeeded()) << made.err;
  }
  std::vector<std::int16_t> samples(amplitude_sample_rate);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(static_cast<int>(i * 7919 % 65536) - 32768);
  test::write_wav(media / "pcm.wav", samples);
  DecodedSamples decoded;
  append_bytes(decoded, test::s16le_bytes(samples));
  const std::optional<std::string> amplitude_file = amplitude_json(decoded);
  ASSERT_TRUE(amplitude_file.has_value());

  const std::string name = "Reise \xC3\x9Cn\xC3\xAF" "c\xC3\xB6" "d\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC" +
                           [] { std::string s; for (int i = 0; i < 14; ++i) s += " Long Road"; return s; }();
  const std::string cafe = "Caf\xC3\xA9 D\xC3\xA9j\xC3\xA0 Vu";
  const std::string strasse = "Stra\xC3\x9F" "e nach S\xC3\xBC" "den";
  // The last video cannot be had: skipped by the covers pass, an error line in the download pass, and no
  // file of it in the pack.
  const std::string prive = "Priv\xC3\xA9";
  const std::string playlist_address = "https://music.youtube.com/playlist?list=PLwine";
  nlohmann::json entries = nlohmann::json::array();
  nlohmann::json videos = nlohmann::json::object();
  const struct {
    std::string id, title, artist;
    nlohmann::json thumbnails;
    std::string fail;  // the extractor's error for a video that cannot be had
  } songs[] = {{"w1", cafe, "Zo\xC3\xAB", cover("red.jpg"), ""},
               {"w2", "CON", "Artist 2", cover("blue.png"), ""},
               {"w3", strasse, "Artist 3", nlohmann::json::array(), ""},
               {"w4", prive, "Artist 4", nlohmann::json::array(), "Private video. Sign in if you've been granted access"}};
  for (const auto& song : songs) {
    entries.push_back({{"_type", "url"}, {"id", song.id}, {"url", "https://www.youtube.com/watch?v=" + song.id},
                       {"title", song.title}});
    videos[song.id] = song.fail.empty() ? nlohmann::json{{"title", song.title},
                                                         {"artist", song.artist},
                                                         {"thumbnails", song.thumbnails},
                                                         {"audio", test::wine_path(media / "song.mp3")}}
                                        : nlohmann::json{{"fail", song.fail}};
  }
  const fs::path fixture = scratch.path / "standins.json";
  const fs::path calls = scratch.path / "calls.log";
  test::write_file(fixture, nlohmann::json{{"log", test::wine_path(calls)},
                                           {"yt-dlp-version", test::release_of_today()},
                                           {"bass", test::wine_path(media / "bass.mp3")},
                                           {"pcm", test::wine_path(media / "pcm.wav")},
                                           {"playlists", {{playlist_address, {{"_type", "playlist"},
                                                                              {"id", "PLwine"},
                                                                              {"title", "Wine Mix"},
                                                                              {"entries", entries}}}}},
                                           {"videos", videos}}
                                .dump());

  const fs::path wine_prefix = scratch.path / "wine";
  const auto run = test::run_under_wine(wine_prefix, windows_build / "songcrate.exe",
                                        "\n" + name + "\n" + playlist_address + "\n\n",
                                        test::standin_environment(windows_build / "standins", fixture));
  EXPECT_EQ(run.exit_code, 0);
  std::vector<std::string> installs;
  int private_retries = 0;
  std::istringstream call_lines(test::read_file(calls));
  for (std::string line; std::getline(call_lines, line);) {
    if (line.rfind("winget ", 0) == 0) installs.push_back(line);
    // A private video is never asked for again with the fallback format: no other format can cure it.
    if (line.rfind("yt-dlp ", 0) == 0 && line.find(" -f best ") != std::string::npos) ++private_retries;
  }
  EXPECT_EQ(private_retries, 0) << test::read_file(calls);
  EXPECT_EQ(installs, std::vector<std::string>{"winget install --exact --silent --source winget "
                                               "--accept-package-agreements --accept-source-agreements "
                                               "--disable-interactivity --id DenoLand.Deno"});

  const fs::path profile = test::wine_user_profile(wine_prefix);
  ASSERT_FALSE(profile.empty());
  const fs::path mods = test::windows_mods_in(profile);
  const fs::path archive = mods / (name + "_Songcrate.zip");
  ASSERT_TRUE(fs::exists(archive)) << run.output;
  EXPECT_FALSE(fs::exists(mods / (name + "_Songcrate")));
  // The cover's path in the pack folder, as Windows counts it, is past the old limit.
  const std::string longest = "C:\\users\\" + profile.filename().string() +
                              "\\AppData\\Local\\BeamNG\\BeamNG.drive\\current\\mods" +
                              "\\" + name + "_Songcrate\\vehicles\\common\\album_covers\\Caf\xC3\xA9_D\xC3\xA9j\xC3\xA0_Vu_art.png";
  EXPECT_GT(utf16_length(longest), 260u);

  // The stand-in reports a quarter, a half and all of each song.
  const std::regex progress("\r\\[[1-3]/4\\] (25|50|100)% - (" + cafe + "|CON|" + strasse + ") {20}(?=\r)");
  std::multiset<std::string> shown;
  for (std::sregex_iterator it(run.output.begin(), run.output.end(), progress), end; it != end; ++it)
    shown.insert((*it)[2]);
  EXPECT_EQ(shown, (std::multiset<std::string>{cafe, cafe, cafe, "CON", "CON", "CON", strasse, strasse, strasse}))
      << run.output;
  const std::string pad(30, ' ');
  const std::string passes =
      "\nFetching playlist information...\nFound 4 songs: Wine Mix\n\n"
      "[1/4] " + cafe + "... OK\n[2/4] CON... OK\n[3/4] " + strasse + "... NO THUMBNAIL\n[4/4] " + prive +
      "... SKIPPED: the video is private\n"
      "\nAlbum covers downloaded\n\n"
      "\nDownloading music files...\n\n"
      "\r[1/4] OK - Caf\xC3\xA9_D\xC3\xA9j\xC3\xA0_Vu" + pad + "\n\r[2/4] OK - _CON" + pad +
      "\n\r[3/4] OK - Stra\xC3\x9F" "e_nach_S\xC3\xBC" "den" + pad + "\n\r[4/4] ERROR - " + prive + ": the video is private" + pad + "\n" +
      "\nMusic download complete\n\n" +
      "Generating playlist file...\nCreated: " + name + " Playlist (3 songs)\n\n";
  EXPECT_EQ(std::regex_replace(run.output, progress, ""),
            test::with_crlf(opening_installing("DenoLand.Deno") +
                            after_name(test::no_game_line_under_wine(profile), passes, archive, name)));

  // Read back here as the game reads it: entry names with forward slashes in UTF-8, every file the script
  // names present, and each song's files holding what the outside programs delivered.
  const std::string key = lua_var_name(name);
  const std::string script_name = "vehicles/common/lua/songs/" + key + "_playlist.lua";
  const auto names = archive_names(archive);
  ASSERT_TRUE(names.count(script_name)) << *names.begin();
  const auto merge = archive_script_merge(archive, script_name);
  EXPECT_EQ(merge.key, key);
  EXPECT_EQ(merge.name, name);
  EXPECT_EQ(names, paths_named_by(merge, script_name));
  const std::string music = "art/sound/music/";
  const std::string covers = "vehicles/common/album_covers/";
  EXPECT_EQ(titles_by_path(merge), (std::map<std::string, std::pair<std::string, std::string>>{
                                       {music + "Caf\xC3\xA9_D\xC3\xA9j\xC3\xA0_Vu", {cafe, "Zo\xC3\xAB"}},
                                       {music + "_CON", {"CON", "Artist 2"}},
                                       {music + "Stra\xC3\x9F" "e_nach_S\xC3\xBC" "den", {strasse, "Artist 3"}}}));
  for (const auto& song : merge.songs) {
    EXPECT_EQ(song.at("duration"), 1);
    const std::string path = song.at("songPath").get<std::string>();
    EXPECT_EQ(archive_member(archive, path + ".mp3"), test::read_file(media / "song.mp3")) << path;
    EXPECT_EQ(archive_member(archive, song.at("songBassPath").get<std::string>() + ".mp3"),
              test::read_file(media / "bass.mp3")) << path;
    EXPECT_EQ(archive_member(archive, song.at("songDataPath").get<std::string>()), *amplitude_file) << path;
  }
  EXPECT_EQ(archive_member(archive, covers + "Caf\xC3\xA9_D\xC3\xA9j\xC3\xA0_Vu_art.png"), red);
  EXPECT_EQ(archive_member(archive, covers + "_CON_art.png"), blue);
  EXPECT_EQ(archive_path_of_image(merge.cover), covers + key + "_playlist.png");
  // Two covers fill the four tiles, each at least once.
  std::set<std::string> colours;
  for (const auto& pixel : mosaic_tiles(archive, covers + key + "_playlist.png")) {
    const bool is_red = std::abs(pixel[0] - 200) < 8 && std::abs(pixel[2] - 30) < 8;
    const bool is_blue = std::abs(pixel[0] - 30) < 8 && std::abs(pixel[2] - 200) < 8;
    EXPECT_TRUE(is_red || is_blue) << pixel[0] << " " << pixel[1] << " " << pixel[2];
    colours.insert(is_red ? "red" : is_blue ? "blue" : "other");
  }
  EXPECT_EQ(colours, (std::set<std::string>{"red", "blue"}));
#endif
}

// The Linux release as a user gets it, unpacked and run whole in a minimal Debian system that has none of
// its libraries (scripts/linux-root.sh): only glibc, python3, ffmpeg and Debian's yt-dlp, which is too old
// for the program, and CA certificates only where Fedora keeps them. The first start fetches a current
// yt-dlp (a stand-in that answers as one and hands the rest to Debian's) and Deno over HTTPS, trusting the
// system's certificates without SSL_CERT_FILE, and that yt-dlp fetches the songs.
TEST(DriverPlaylistRun, WholeRunOfTheLinuxReleaseInAMinimalSystem) {
#ifndef SONGCRATE_LINUX_RELEASE
  GTEST_SKIP() << "no Linux release configured (SONGCRATE_LINUX_RELEASE)";
#else
  ExtractorFixture fixture;
  fs::create_directories(fixture.www / "img");
  const std::string cover = test::encoded_image(test::solid_image(64, 64, {200, 30, 30}), ".jpg");
  test::write_file(fixture.www / "img" / "s1.jpg", cover);
  fixture.add_video("s1", {{"title", "Song One"},
                           {"artist", "Artist 1"},
                           {"formats", {test::fixture_format(fixture.media("tone.m4a"))}},
                           {"thumbnails", {{{"url", fixture.server->url("/img/s1.jpg")}, {"width", 544}, {"height", 544}}}}});
  fixture.add_video("s2", {{"title", "AC/DC: Live"},
                           {"artist", "Artist 2"},
                           {"formats", {test::fixture_format(fixture.media("tone.m4a"))}}});
  fixture.add_playlist("mix", "Road Trip Mix", {fixture_entry("s1", "Song One"), fixture_entry("s2", "AC/DC: Live")});

  // The archive holds one folder: the program, its README and the notices, owned by nobody in particular.
  const fs::path unpacked = fixture.folder / "unpacked";
  const ProcessResult listed = run_process("python3", {"-c", R"(
import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    for m in t.getmembers(): print(m.name, oct(m.mode), m.uid, m.gid, m.uname or '-', m.gname or '-')
    t.extractall(sys.argv[2])
)", SONGCRATE_LINUX_RELEASE, unpacked.string()});
  ASSERT_TRUE(listed.succeeded()) << listed.err;
  const std::string archive_name = fs::path(SONGCRATE_LINUX_RELEASE).filename().string();
  const std::string folder = archive_name.substr(0, archive_name.find("-linux-"));
  EXPECT_EQ(listed.out, folder + " 0o755 0 0 - -\n" + folder + "/README.txt 0o644 0 0 - -\n" + folder +
                            "/THIRD-PARTY-NOTICES.txt 0o644 0 0 - -\n" + folder + "/songcrate 0o755 0 0 - -\n");

  // yt-dlp's and Deno's latest releases on the HTTPS fixture.
  const fs::path releases = fixture.folder / "releases";
  const std::string released = test::release_of_today();
  test::write_latest_releases(releases, released, "2.5.0");
  const std::string current_extractor =
      "#!/bin/sh\ncase \"$1\" in --version) echo " + released + "; exit 0;; esac\nexec /usr/bin/yt-dlp \"$@\"\n";
  test::write_file(releases / "yt-dlp" / "yt-dlp", current_extractor);
  test::write_file(releases / "yt-dlp" / "SHA2-256SUMS", test::sha256_hex(current_extractor) + "  yt-dlp\n");
  const test::FixtureServer tls(releases, 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");
  const ProcessResult system_extractor = run_process("/usr/bin/yt-dlp", {"--version"});
  ASSERT_TRUE(system_extractor.succeeded()) << "the set-up installs Debian's yt-dlp, as the system has it";

  // The program started in the minimal system, from the folder it was unpacked to.
  const fs::path runner = fixture.folder / "runner";
  write_fake_program(runner, "songcrate", std::string("exec ") + SONGCRATE_LINUX_RUNNER + " '" +
                                              (unpacked / folder / "songcrate").string() + "'");
  const fs::path home = fixture.folder / "home";
  const auto run = run_songcrate(home, "\nRoad Trip\n" + fixture_playlist_address("mix") + "\n\n",
                                 {{"PATH", "/usr/bin:/bin"},
                                  {"SONGCRATE_UPDATE", ""},
                                  {"SONGCRATE_EXTRACTOR_RELEASES", tls.url("/yt-dlp")},
                                  {"SONGCRATE_DENO_RELEASES", tls.url("/deno")},
                                  {"SSL_CERT_FILE", ""},
                                  {"SSL_CERT_DIR", ""}},
                                 (runner / "songcrate").string());
  EXPECT_EQ(run.exit_code, 0);
  const fs::path own = home / ".local" / "share" / "songcrate" / "bin";
  EXPECT_EQ(read_file(own / "yt-dlp"), current_extractor);
  const fs::path archive = test::native_mods_in(home) / "Road Trip_Songcrate.zip";
  ASSERT_TRUE(fs::exists(archive)) << run.output;

  const std::regex progress(R"(\r\[[1-2]/2\] [0-9]+% - (Song One|AC/DC: Live) {20}(?=\r))");
  const std::string pad(30, ' ');
  const std::string passes =
      "\nFetching playlist information...\nFound 2 songs: Road Trip Mix\n\n"
      "[1/2] Song One... OK\n[2/2] AC/DC: Live... NO THUMBNAIL\n"
      "\nAlbum covers downloaded\n\n"
      "\nDownloading music files...\n\n"
      "\r[1/2] OK - Song_One" + pad + "\n\r[2/2] OK - ACDC_Live" + pad + "\n" +
      "\nMusic download complete\n\n" +
      "Generating playlist file...\nCreated: Road Trip Playlist (2 songs)\n\n";
  EXPECT_EQ(std::regex_replace(run.output, progress, ""),
            test::welcome + "\nChecking dependencies...\nUpdating yt-dlp " + trim(system_extractor.out) + " -> " +
                released + "... Done\nFetching Deno 2.5.0... Done\nChecking for ffmpeg...\nffmpeg found\n" +
                after_name(test::native_game_line(home), passes, archive));

  const std::string script_name = "vehicles/common/lua/songs/road_trip_playlist.lua";
  const auto names = archive_names(archive);
  ASSERT_TRUE(names.count(script_name));
  const auto merge = archive_script_merge(archive, script_name);
  EXPECT_EQ(merge.name, "Road Trip");
  EXPECT_EQ(names, paths_named_by(merge, script_name));
  EXPECT_EQ(titles_by_path(merge), (std::map<std::string, std::pair<std::string, std::string>>{
                                       {"art/sound/music/Song_One", {"Song One", "Artist 1"}},
                                       {"art/sound/music/ACDC_Live", {"AC/DC: Live", "Artist 2"}}}));
  for (const auto& song : merge.songs) EXPECT_EQ(song.at("duration"), 1);
  EXPECT_EQ(archive_member(archive, "vehicles/common/album_covers/Song_One_art.png"), cover);
  for (const auto& pixel : mosaic_tiles(archive, "vehicles/common/album_covers/road_trip_playlist.png")) {
    EXPECT_NEAR(pixel[0], 200, 8);
    EXPECT_NEAR(pixel[1], 30, 8);
  }
  EXPECT_EQ(archive_member(archive, "art/sound/music/ACDC_Live.mp3").substr(0, 3), "ID3");
  EXPECT_EQ(archive_member(archive, "art/sound/music/ACDC_Live_data.json").rfind("{\"interval\":", 0), 0u);
#endif
}

#ifdef SONGCRATE_WINDOWS_EXE
// The process id of the Windows program `name` running in the wine prefix, read from /proc; empty when none
// runs there.
std::string wine_process(const std::string& name, const fs::path& wine_prefix) {
  const std::string wanted = "WINEPREFIX=" + wine_prefix.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string comm, environment;
    try {
      comm = read_file(entry.path() / "comm");
      environment = read_file(entry.path() / "environ");
    } catch (...) {
      continue;
    }
    if (comm != name + "\n") continue;
    std::size_t at = 0;
    for (std::size_t end; (end = environment.find('\0', at)) != std::string::npos; at = end + 1)
      if (environment.compare(at, end - at, wanted) == 0) return pid;
  }
  return {};
}
#endif

// Ctrl+C while a song downloads, before anything of the pack has been written: the program ends, its
// download with it, and the folder it was building the pack in is gone from the game's mods folder, the
// download's partial file included, which the download held open.
TEST(DriverPlaylistRun, AnInterruptLeavesNothingInTheModsFolderUnderWine) {
#ifndef SONGCRATE_WINDOWS_EXE
  GTEST_SKIP() << "no Windows executable configured (SONGCRATE_WINDOWS_EXE)";
#else
  const fs::path windows_build = fs::path(SONGCRATE_WINDOWS_EXE).parent_path();
  test::TempDir scratch;
  const fs::path song = scratch.path / "song.mp3";
  test::write_file(song, std::string(64 * 1024, 'x'));
  const std::string playlist_address = "https://music.youtube.com/playlist?list=PLstall";
  const fs::path fixture = scratch.path / "standins.json";
  nlohmann::json stalled = test::stalled_playlist(playlist_address, song);
  stalled["yt-dlp-version"] = test::release_of_today();
  test::write_file(fixture, stalled.dump());

  const fs::path wine_prefix = scratch.path / "wine";
  test::ConsoleRun run;
  std::thread program([&] {
    run = test::run_under_wine(wine_prefix, windows_build / "songcrate.exe", "\nStall\n" + playlist_address + "\n\n",
                               test::standin_environment(windows_build / "standins", fixture));
  });
  fs::path mods;
  const auto downloading_now = [&] {
    const fs::path profile = test::wine_user_profile(wine_prefix);
    if (profile.empty()) return false;
    mods = test::windows_mods_in(profile);
    std::error_code ec;
    for (fs::recursive_directory_iterator it(mods, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".part") return true;
    return false;
  };
  // A new wine prefix takes a while to be made.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  bool downloading = false;
  while (!(downloading = downloading_now()) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string pid = wine_process("songcrate.exe", wine_prefix);
  EXPECT_TRUE(downloading && !pid.empty());
  if (!pid.empty()) test::send_signal("INT", pid);
  program.join();

  ASSERT_FALSE(mods.empty());
  EXPECT_EQ(test::names_in(mods), std::vector<std::string>{}) << run.output;
  EXPECT_EQ(run.output.find("Music download complete"), std::string::npos) << run.output;
  EXPECT_TRUE(test::wait_until([&] { return wine_process("yt-dlp.exe", wine_prefix).empty(); }));
#endif
}

}  // namespace
}  // namespace songcrate

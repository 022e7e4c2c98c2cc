// Console runs of the real executable against a fixture playlist: both passes, the archive and the transcript.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <regex>
#include <set>
#include <string>
#include <utility>

#include "common/console.h"
#include "common/text.h"
#include "pack/naming.h"
#include "platform/process.h"
#include "support/console_run.h"
#include "support/extractor_fixture.h"
#include "support/fake_programs.h"
#include "support/images.h"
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

// The transcript from the name prompt on, once the playlist name is "Road Trip".
std::string after_name(const std::string& passes, const fs::path& archive) {
  std::string size = format_megabytes(fs::file_size(archive));
  return test::name_prompt + "\nCreating songcrate: Road Trip\n\nSongcrate structure created: Road Trip\n\n" +
         "Enter YouTube Music playlist URL: " +
         passes + "Creating ZIP archive...\nCreated: Road Trip_Songcrate.zip (" + size + " MB)\n\n" + rule +
         "\nSONGCRATE COMPLETE!\n" + rule + "\nFile: Road Trip_Songcrate.zip\nSize: " + size +
         " MB\nName: Road Trip\n\nAutomatically installed in BeamNG.Drive\nReload BeamNG to see your playlist!\n" +
         rule + "\n" + test::exit_prompt;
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
                           {{"PATH", tools.string() + ":" + (system_path ? system_path : "/usr/bin:/bin")}},
                           SONGCRATE_WITH_INSTALLER_EXE);
  EXPECT_EQ(test::read_file(tools / "installer.log"), "install --id deno\n");
  auto mods = home / mods_folder_below_home;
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
  const std::string opening = rule + "\n   BeamNG Songcrate Creator v1.0\n   Made by Veltrano\n\n"
                              "   Only for Veltrano and Kormeliss Mods\n" + rule + "\n\nThis tool will:\n"
                              "  1. Download your YouTube Music playlist\n  2. Create Subwoofer data\n"
                              "  3. ZIP the songcrate for BeamNG\n\nPress Enter to continue...\n"
                              "\nChecking dependencies...\nInstalling required packages...\nInstalling deno... Done\n\n"
                              "Checking for ffmpeg...\nffmpeg found\n";
  EXPECT_EQ(transcript, opening + after_name(passes, archive));

  // The game runs the script from the unpacked archive: every file it names must be there, the metadata
  // file must not.
  const auto names = archive_names(archive);
  EXPECT_FALSE(names.count("vehicles/metadata.json"));
  const std::string script_name = "vehicles/common/lua/songs/road_trip_playlist.lua";
  ASSERT_TRUE(names.count(script_name));
  test::TempDir unpacked;
  test::write_file(unpacked.path / "road_trip_playlist.lua", archive_member(archive, script_name));
  auto script = test::run_playlist_script(unpacked.path / "road_trip_playlist.lua");
  ASSERT_TRUE(script.ok) << script.error;
  ASSERT_EQ(script.merges.size(), 1u);
  const auto& merge = script.merges[0];
  EXPECT_EQ(merge.key, "road_trip");
  EXPECT_EQ(merge.name, "Road Trip");

  const std::string image_base = "local://local/";
  auto archive_path_of_image = [&](const nlohmann::json& address) {
    std::string text = address.get<std::string>();
    EXPECT_EQ(text.rfind(image_base, 0), 0u) << text;
    return text.substr(image_base.size());
  };
  std::set<std::string> named = {script_name, archive_path_of_image(merge.cover)};
  std::map<std::string, std::pair<std::string, std::string>> shown_as;
  for (const auto& song : merge.songs) {
    named.insert(song.at("songPath").get<std::string>() + ".mp3");
    named.insert(song.at("songBassPath").get<std::string>() + ".mp3");
    named.insert(song.at("songDataPath").get<std::string>());
    named.insert(archive_path_of_image(song.at("albumArt")));
    shown_as[song.at("songPath").get<std::string>()] = {song.at("title").get<std::string>(),
                                                        song.at("artist").get<std::string>()};
    EXPECT_EQ(song.at("duration"), 1);
  }
  EXPECT_EQ(names, named);
  EXPECT_TRUE(named.count("vehicles/common/album_covers/road_trip_playlist.png"));
  EXPECT_TRUE(named.count("vehicles/common/album_covers/Dont_Stop_art.png"));
  EXPECT_FALSE(named.count("vehicles/common/album_covers/ACDC_Live_art.png"));
  EXPECT_EQ(shown_as, (std::map<std::string, std::pair<std::string, std::string>>{
                          {"art/sound/music/Song_One", {"Song One", "Artist 1"}},
                          {"art/sound/music/Dont_Stop", {"Don't Stop", "Artist 2"}},
                          {"art/sound/music/ACDC_Live", {"AC/DC: Live", "Artist 3"}}}));
  EXPECT_EQ(archive_member(archive, "vehicles/common/album_covers/Dont_Stop_art.png"), cover);
  // The mosaic: 500x500 RGB PNG, the two covers repeated in its tiles.
  const fs::path mosaic = unpacked.path / "road_trip_playlist.png";
  test::write_file(mosaic, archive_member(archive, "vehicles/common/album_covers/road_trip_playlist.png"));
  const vips::VImage image = vips::VImage::new_from_file(mosaic.c_str());
  EXPECT_EQ(image.width(), 500);
  EXPECT_EQ(image.height(), 500);
  EXPECT_EQ(image.bands(), 3);
  EXPECT_EQ(std::string(image.get_string("vips-loader")), "pngload");
  for (const auto& [x, y] : {std::pair{125, 125}, std::pair{375, 125}, std::pair{125, 375}, std::pair{375, 375}}) {
    const auto pixel = test::pixel_at(mosaic, x, y);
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
    if (song.id != "c5") test::write_file(fixture.www / "img" / image, "cover of " + song.id);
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
  auto archive = home / mods_folder_below_home / "Clash_Songcrate.zip";
  ASSERT_TRUE(fs::exists(archive)) << run.output;

  const std::string shown = "Bell\xEF\xBF\xBD Esc\xEF\xBF\xBD[2J CR\xEF\xBF\xBD";
  const std::string pad(30, ' ');
  for (const std::string& line :
       {"[1/5] Home... OK\n[2/5] Home... OK\n[3/5] HOME... OK\n[4/5] ???... OK\n[5/5] " + shown + "... ERROR\n",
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
  std::set<std::string> expected = {"vehicles/common/lua/songs/clash_playlist.lua"};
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
  EXPECT_EQ(archive_member(archive, "vehicles/common/album_covers/Home_2_art.png"), "cover of h2");
  EXPECT_EQ(archive_member(archive, "vehicles/common/album_covers/song_4_art.png"), "cover of q4");
  // Each song keeps its own title and artist through the metadata records into the script, exactly.
  test::TempDir unpacked;
  const std::string script_name = "vehicles/common/lua/songs/clash_playlist.lua";
  test::write_file(unpacked.path / "clash_playlist.lua", archive_member(archive, script_name));
  auto script = test::run_playlist_script(unpacked.path / "clash_playlist.lua");
  ASSERT_TRUE(script.ok) << script.error;
  ASSERT_EQ(script.merges.size(), 1u);
  std::map<std::string, std::pair<std::string, std::string>> shown_songs;
  for (const auto& song : script.merges[0].songs)
    shown_songs[song.at("songPath").get<std::string>()] = {song.at("title").get<std::string>(),
                                                           song.at("artist").get<std::string>()};
  const std::map<std::string, std::pair<std::string, std::string>> expected_songs = {
      {music + "Home", {"Home", "Artist 1"}},
      {music + "Home_2", {"Home", "Artist 2"}},
      {music + "HOME_3", {"HOME", "Artist 3"}},
      {music + "song_4", {"???", "Artist 4"}},
      {music + "Bell_Esc[2J_CR", {"Bell\a Esc\x1B[2J CR\r", "Artist 5"}}};
  EXPECT_EQ(shown_songs, expected_songs);
}

TEST(DriverPlaylistRun, FailedAudioPassStillArchives) {
  ExtractorFixture fixture;
  auto home = fixture.folder / "home";
  auto run = run_songcrate_checked(home, "\nRoad Trip\n" + fixture_playlist_address("missing") + "\n\n");
  auto archive = home / mods_folder_below_home / "Road Trip_Songcrate.zip";
  ASSERT_TRUE(fs::exists(archive)) << run.output;
  const std::string message = "[fixture:playlist] missing: The playlist does not exist.";
  const std::string passes = "\nFetching playlist information...\nERROR: " + message + "\n" +
                             "\nDownloading music files...\n\n" + "\nERROR: " + message + "\n" +
                             "\nNote: MP3 conversion requires ffmpeg\n" + "\nERROR: Could not download music files\n" +
                             "Make sure ffmpeg is installed\n" + "Generating playlist file...\n" +
                             "ERROR: No MP3 files found\n";
  const std::string start = test::name_prompt;
  ASSERT_NE(run.output.find(start), std::string::npos);
  EXPECT_EQ(run.output.substr(run.output.find(start)), after_name(passes, archive));
  EXPECT_TRUE(archive_names(archive).empty());
}

}  // namespace
}  // namespace songcrate

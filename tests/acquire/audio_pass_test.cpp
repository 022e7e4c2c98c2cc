#include "acquire/audio_pass.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "common/text.h"
#include "support/environment.h"
#include "support/extractor_fixture.h"
#include "support/fake_programs.h"
#include "support/files.h"
#include "tools/extractor.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExtractorFixture;
using test::fixture_entry;
using test::fixture_format;
using test::fixture_playlist_address;
using test::fixture_video_address;
using test::names_in;
using test::read_file;

const std::string pad20(20, ' ');
const std::string pad30(30, ' ');

// Splits the pass's output into its progress writes (which depend on how the transfer was chunked) and
// the rest, which is fixed.
struct Transcript {
  std::vector<std::smatch> progress;
  std::string rest;
};

Transcript split_progress(const std::string& output, const std::regex& progress_write) {
  Transcript t;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), progress_write); it != std::sregex_iterator(); ++it) {
    t.progress.push_back(*it);
  }
  t.rest = std::regex_replace(output, progress_write, "");
  return t;
}

TEST(AudioPass, EachSongsOutcomeAndFiles) {
  ExtractorFixture fixture;
  const std::string tone = fixture.media("tone.m4a");
  const std::string long_title = "Long Title " + std::string(34, 'z');  // 45 characters
  auto song = [&](const char* id, const std::string& title) { fixture.add_song(id, title); };
  song("a1", "Don't Stop");
  song("a2", "Song: Live / Remix");
  song("a3", "Hit [Live]");
  fixture.add_video("a5", {{"title", "Picky"}, {"formats_only_for_best", true}, {"formats", {fixture_format(tone)}}});
  fixture.add_video("a6", {{"fail", "Requested format is not available"}});
  fixture.add_video("a7", {{"fail", "This video is private"}});
  song("a8", long_title);
  fixture.add_playlist("PLaudio", "Audio Mix",
                       {fixture_entry("a1", "Don't Stop"), fixture_entry("a2", "Song: Live / Remix"),
                        fixture_entry("a3", "Hit [Live]"), json{{"url", fixture_video_address("a1")}, {"title", "No Id"}},
                        fixture_entry("a5", "Picky"), fixture_entry("a6", "Never Available"),
                        fixture_entry("a7", "Private"), fixture_entry("a8", long_title)});
  // Brackets in the pack folder's name are plain characters too.
  const fs::path music_dir = fixture.folder / "Mix [v1]_Songcrate" / "art" / "sound" / "music";
  fs::create_directories(music_dir);

  testing::internal::CaptureStdout();
  const bool ok = download_playlist_music(fixture_playlist_address("PLaudio"), music_dir);
  const std::string output = testing::internal::GetCapturedStdout();

  EXPECT_TRUE(ok);
  const std::regex progress_write("\r\\[(\\d+)/8\\] ([0-9.]+%) - ([^\r\n]*?) {20}(?=\r)");
  const Transcript transcript = split_progress(output, progress_write);
  const std::string clean_long = "Long_Title_" + std::string(29, 'z');
  EXPECT_EQ(transcript.rest,
            "\nDownloading music files...\n\n"
            "\r[1/8] OK - Dont_Stop" + pad30 + "\n"
            "\r[2/8] OK - Song_Live__Remix" + pad30 + "\n"
            "\r[3/8] OK - Hit_[Live]" + pad30 + "\n"
            "\r[4/8] ERROR - No Id" + pad30 + "\n"
            "\r[5/8] OK - Picky" + pad30 + "\n"
            "\r[6/8] ERROR - Never Available" + pad30 + "\n"
            "\r[7/8] ERROR - Private" + pad30 + "\n"
            "\r[8/8] OK - " + clean_long + pad30 + "\n"
            "\nMusic download complete\n\n");

  // Progress lines name the entry's own title, cut to 40 characters, and reach 100% for each fetched song.
  const std::map<std::string, std::string> shown = {
      {"1", "Don't Stop"}, {"2", "Song: Live / Remix"}, {"3", "Hit [Live]"}, {"5", "Picky"},
      {"8", "Long Title " + std::string(29, 'z')}};
  std::map<std::string, bool> completed;
  for (const auto& line : transcript.progress) {
    ASSERT_TRUE(shown.count(line[1].str())) << line.str();
    EXPECT_EQ(line[3].str(), shown.at(line[1].str())) << line.str();
    if (line[2].str() == "100%") completed[line[1].str()] = true;
  }
  for (const auto& [idx, name] : shown) EXPECT_TRUE(completed[idx]) << "no 100% line for " << name;

  // Every song under its song file name with its subwoofer data; the one whose title the extractor had
  // to change for the file system too.
  std::vector<std::string> expected;
  for (const std::string& stem : {std::string("Dont_Stop"), std::string("Song_Live__Remix"), std::string("Hit_[Live]"),
                                  std::string("Picky"), "Long_Title_" + std::string(34, 'z')}) {
    for (const char* suffix : {".mp3", "_bass.mp3", "_data.json"}) expected.push_back(stem + suffix);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(music_dir), expected);

  // Only the unavailable format is tried again, once, with "best". The retries run beside the one run that
  // downloads the rest, so only each video's own order is fixed.
  std::map<std::string, std::vector<json>> downloads;
  for (const json& call : fixture.calls()) {
    if (call["download"].get<bool>()) downloads[call["id"].get<std::string>()].push_back(call["format"]);
  }
  const std::vector<json> once = {audio_format_preference};
  const std::vector<json> retried = {audio_format_preference, "best"};
  const std::map<std::string, std::vector<json>> expected_downloads = {
      {"a1", once}, {"a2", once}, {"a3", once}, {"a5", retried}, {"a6", retried}, {"a7", once}, {"a8", once}};
  EXPECT_EQ(downloads, expected_downloads);
}

TEST(AudioPass, AFailedSongLeavesNothingBehind) {
  ExtractorFixture fixture;
  // Bytes that yt-dlp downloads as audio and ffmpeg then cannot decode.
  test::write_file(fixture.www / "media" / "broken.m4a", std::string(4096, '\x5A'));
  fixture.add_video("bad", {{"title", "Broken"}, {"formats", {fixture_format(fixture.server->url("/media/broken.m4a"))}}});
  fixture.add_song("good", "Fine");
  fixture.add_playlist("PLbroken", "Mix", {fixture_entry("bad", "Broken"), fixture_entry("good", "Fine")});
  const fs::path music_dir = fixture.folder / "music";
  fs::create_directories(music_dir);

  testing::internal::CaptureStdout();
  EXPECT_TRUE(download_playlist_music(fixture_playlist_address("PLbroken"), music_dir));
  const std::string output = testing::internal::GetCapturedStdout();

  EXPECT_NE(output.find("\r[1/2] ERROR - Broken" + pad30 + "\n"), std::string::npos) << output;
  EXPECT_NE(output.find("\r[2/2] OK - Fine" + pad30 + "\n"), std::string::npos) << output;
  EXPECT_EQ(names_in(music_dir), (std::vector<std::string>{"Fine.mp3", "Fine_bass.mp3", "Fine_data.json"}));
}

// An extractor that reports a file it did not put in the music folder: the pass must not move it, since the
// pack folder and all in it are deleted once archived.
TEST(AudioPass, AReportedFileOutsideTheMusicFolderStaysWhereItIs) {
  test::TempDir temp;
  const fs::path outside = temp.path / "elsewhere" / "Precious.mp3";
  test::write_file(outside, "not ours");
  const fs::path bin = temp.path / "bin";
  test::write_file(bin / "yt-dlp",
                   "#!/usr/bin/env python3\n"
                   "import json, sys\n"
                   "if '-J' in sys.argv:\n"
                   "    print(json.dumps({'title': 'Mix', 'entries': [{'id': 'x1', 'title': 'Precious'}]}))\n"
                   "else:\n"
                   "    print(" + json(path_utf8(outside)).dump() + ")\n");
  fs::permissions(bin / "yt-dlp", fs::perms::owner_all);
  const fs::path music_dir = temp.path / "music";
  fs::create_directories(music_dir);

  test::PathOverride path(test::path_with_first(bin).second);
  testing::internal::CaptureStdout();
  EXPECT_TRUE(download_playlist_music("https://music.youtube.com/playlist?list=PLx", music_dir));
  const std::string output = testing::internal::GetCapturedStdout();

  EXPECT_NE(output.find("\r[1/1] OK - Precious" + pad30 + "\n"), std::string::npos) << output;
  EXPECT_EQ(read_file(outside), "not ours");
  EXPECT_TRUE(fs::is_empty(music_dir));
}

TEST(AudioPass, PlaylistLevelOutcomes) {
  ExtractorFixture fixture;
  fixture.add_song("solo", "Solo");
  const fs::path music_dir = fixture.folder / "music";
  fs::create_directories(music_dir);

  // A single video has no entries: nothing is fetched, and the pass still counts as done.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(download_playlist_music(fixture_video_address("solo"), music_dir));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nDownloading music files...\n\n\nMusic download complete\n\n");
  EXPECT_TRUE(fs::is_empty(music_dir));

  testing::internal::CaptureStdout();
  EXPECT_FALSE(download_playlist_music(fixture_playlist_address("PLnone"), music_dir));
  const std::string failed = testing::internal::GetCapturedStdout();
  const std::string head = "\nDownloading music files...\n\n\nERROR: ";
  const std::string tail = "\n\nNote: MP3 conversion requires ffmpeg\n";
  ASSERT_GT(failed.size(), head.size() + tail.size()) << failed;
  EXPECT_EQ(failed.substr(0, head.size()), head) << failed;
  EXPECT_EQ(failed.substr(failed.size() - tail.size()), tail) << failed;
  EXPECT_NE(failed.find("The playlist does not exist."), std::string::npos) << failed;
}

}  // namespace
}  // namespace songcrate

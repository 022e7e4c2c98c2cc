// The covers pass and the audio pass side by side: downloads begin while videos are still being described,
// and the console reads as if the passes had run one after the other.
#include "acquire/fetch_playlist.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/environment.h"
#include "support/extractor_fixture.h"
#include "support/fake_programs.h"
#include "support/files.h"
#include "support/run_context.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExtractorFixture;
using test::fixture_entry;
using test::fixture_playlist_address;

// The covers and music folders of a pass under `root`, made.
FetchPlaces places_in(const fs::path& root) {
  const FetchPlaces places{root / "covers", root / "music"};
  fs::create_directories(places.album_covers_dir);
  fs::create_directories(places.music_dir);
  return places;
}

// Four videos, each description taking a second as YouTube's do; the third has no media at all. A stand-in
// logs when each download run starts, the fixture when each description was asked for. A run is due once two
// songs wait: the first two go in one run, the last alone once the describing has ended.
TEST(FetchPlaylist, DownloadsStartWhileVideosAreStillDescribed) {
  ExtractorFixture fixture;
  const std::vector<std::string> titles = {"One", "Two", "Three", "Four"};
  json entries = json::array();
  for (std::size_t i = 0; i < titles.size(); ++i) {
    const std::string id = "s" + std::to_string(i + 1);
    entries.push_back(fixture_entry(id, titles[i]));
    if (i != 2) fixture.add_song(id, titles[i]);
  }
  fixture.add_playlist("PLside", "Mix", entries);
  const fs::path bin = fixture.folder / "bin";
  const fs::path downloads = fixture.folder / "downloads.log";
  test::write_fake_program(bin, "yt-dlp",
                           "case \"$*\" in *--load-info-json*) date +%s.%N >> '" + downloads.string() + "';; esac\n"
                           "exec '" + test::program_on_path("yt-dlp").string() + "' \"$@\"");
  const test::PathOverride path(test::path_with_first(bin).second);
  const test::EnvironmentOverride delay(test::EnvironmentValues{{"SONGCRATE_FIXTURE_DELAY", std::string("1")}});
  const FetchPlaces places = places_in(fixture.folder);
  const fs::path& music = places.music_dir;

  PlaylistRun run;
  test::TestRun pass;
  std::vector<std::string> finished;
  std::mutex finishing;
  ASSERT_TRUE(fetch_playlist(pass.context, fixture_playlist_address("PLside"), places, run, {}, {},
                             [&](Song& song) {
                               const std::lock_guard<std::mutex> hold(finishing);
                               finished.push_back(song.name);
                             },
                             AudioPassLimits{.songs_per_start = 2, .start_wait = std::chrono::minutes(1)}));

  const std::string pad(30, ' ');
  EXPECT_EQ(test::without_progress_writes(pass.transcript),
            "\nFetching playlist information...\nFound 4 songs: Mix\n\n"
            "[1/4] One... NO THUMBNAIL\n[2/4] Two... NO THUMBNAIL\n[3/4] Three... SKIPPED: Video unavailable\n[4/4] Four... NO THUMBNAIL\n"
            "\nAlbum covers downloaded\n\n"
            "\nDownloading music files...\n\n"
            "\r[1/4] OK - One" + pad + "\n\r[2/4] OK - Two" + pad + "\n\r[3/4] ERROR - Three: Video unavailable" + pad + "\n" +
            "\r[4/4] OK - Four" + pad + "\n\nMusic download complete\n\n");

  // The first download run began before the last video's description could have answered.
  double last_asked = 0;
  for (const json& call : fixture.calls()) {
    if (call["id"] == "s4") last_asked = call["time"].get<double>();
  }
  ASSERT_GT(last_asked, 0);
  const std::string starts = test::read_file(downloads);
  ASSERT_FALSE(starts.empty());
  EXPECT_LT(std::stod(starts.substr(0, starts.find('\n'))), last_asked + 1.0) << starts;
  // Two runs (a run per song would be three); one when a slow machine saw every description before the first.
  EXPECT_LE(std::count(starts.begin(), starts.end(), '\n'), 2) << starts;

  // Every fetched song has its MP3 and Subwoofer data, and went through the last step once.
  for (const std::size_t i : {0u, 1u, 3u}) {
    SCOPED_TRACE(titles[i]);
    EXPECT_EQ(run.songs[i].audio, SongStep::done);
    EXPECT_TRUE(run.songs[i].subwoofer_made);
    EXPECT_TRUE(run.songs[i].mp3.is_mp3);
  }
  std::sort(finished.begin(), finished.end());
  EXPECT_EQ(finished, (std::vector<std::string>{"Four", "One", "Two"}));
  EXPECT_EQ(test::names_in(music), (std::vector<std::string>{"Four.mp3", "Four_bass.mp3", "Four_data.json", "One.mp3",
                                                             "One_bass.mp3", "One_data.json", "Two.mp3", "Two_bass.mp3",
                                                             "Two_data.json"}));
}

// YouTube refuses the first download while the second video is still being described: the describing stops
// there, the refused song's line and the pass's lines say so once, and no later video is asked for.
TEST(FetchPlaylist, ARefusedDownloadStopsTheDescribingToo) {
  test::TempDir temp;
  const fs::path bin = temp.path / "bin";
  const fs::path asked = temp.path / "asked.log";
  test::write_fake_program(bin, "yt-dlp",
                           "exec python3 - \"$@\" <<'PY'\n"
                           "import json, sys, time\n"
                           "args = sys.argv[1:]\n"
                           "titles = {'r1': 'One', 'r2': 'Two', 'r3': 'Three', 'r4': 'Four'}\n"
                           "if '-J' in args:\n"
                           "    print(json.dumps({'title': 'Mix', 'entries': [{'id': i, 'title': t} for i, t in titles.items()]}))\n"
                           "elif '--batch-file' in args:\n"
                           "    for line in open(args[args.index('--batch-file') + 1]):\n"
                           "        id = line.strip().rsplit('=', 1)[-1]\n"
                           "        open('" + asked.string() + "', 'a').write(id + '\\n')\n"
                           "        time.sleep(3)\n"
                           "        print(json.dumps({'id': id, 'title': titles[id]}), flush=True)\n"
                           "else:\n"
                           "    print('ERROR: [youtube] r1: Sign in to confirm you\u2019re not a bot. Use --cookies', flush=True)\n"
                           "    sys.exit(1)\n"
                           "PY\n");
  const test::PathOverride path(test::path_with_first(bin).second);

  PlaylistRun run;
  test::TestRun pass;
  // Each song gets its download run as soon as it is described.
  EXPECT_TRUE(fetch_playlist(pass.context, "https://music.youtube.com/playlist?list=PLx", places_in(temp.path), run,
                             {}, {}, {}, AudioPassLimits{.songs_per_start = 1}));

  const std::string pad(30, ' ');
  EXPECT_EQ(test::without_progress_writes(pass.transcript),
            "\nFetching playlist information...\nFound 4 songs: Mix\n\n"
            "[1/4] One... NO THUMBNAIL\n[2/4] Two... SKIPPED\n"
            "STOPPED: YouTube asks this session to confirm it is not a bot. 4 songs were not fetched; run again with "
            "the same name later to add them, or see the README on cookies.\n"
            "\nAlbum covers downloaded\n\n"
            "\nDownloading music files...\n\n"
            "\r[1/4] ERROR - One: YouTube asks to confirm this is not a bot" + pad + "\n\nMusic download complete\n\n");
  EXPECT_EQ(run.refusal, Refusal::bot_check);
  EXPECT_EQ(run.refused_at, 0u);
  EXPECT_EQ(test::read_file(asked), "r1\nr2\n");
}

}  // namespace
}  // namespace songcrate

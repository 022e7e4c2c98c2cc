// The covers pass over playlists holding videos that are gone: what is asked of YouTube for them, and
// what a listing that stops short keeps of the earlier pack.
#include "acquire/metadata_pass.h"

#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "acquire/fetch_playlist.h"
#include "support/extractor_fixture.h"
#include "support/run_context.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExtractorFixture;
using test::fixture_entry;
using test::fixture_playlist_address;

// The formats each video was described with, by id, in order (null for the default choice).
std::map<std::string, std::vector<json>> described_formats(const ExtractorFixture& fixture) {
  std::map<std::string, std::vector<json>> formats;
  for (const json& call : fixture.calls()) formats[call["id"].get<std::string>()].push_back(call["format"]);
  return formats;
}

// Runs the pass over the fixture's playlist "mix" and gives its transcript.
std::string covers_pass(const ExtractorFixture& fixture, PlaylistRun& run, const KeepSong& keep = {},
                        const std::vector<PackedSong>& earlier_songs = {}) {
  const fs::path covers = fixture.folder / "covers";
  fs::create_directories(covers);
  test::TestRun pass;
  EXPECT_TRUE(download_playlist_album_covers(pass.context, fixture_playlist_address("mix"), covers, run, keep,
                                             earlier_songs));
  return pass.transcript;
}

// Only a failure about formats is worth another description, with "best"; the others are skipped at once,
// and every retry of the pass goes to yt-dlp in one run.
TEST(GoneVideos, OnlyFormatFailuresAreDescribedAgainAllInOneRun) {
  ExtractorFixture fixture;
  struct Case {
    const char* id;
    json video;  // null: the fixture has no such video ("Video unavailable")
    const char* line_end;
    std::vector<json> formats;
  };
  const json picky = {{"title", "Picky"}, {"formats", {test::fixture_format(fixture.media("tone.m4a"))}},
                      {"formats_only_for_best", true}};
  const std::vector<Case> cases = {
      {"fine", json::object(), "NO THUMBNAIL", {nullptr}},
      {"picky1", picky, "NO THUMBNAIL", {nullptr, "best"}},
      {"gone", nullptr, "SKIPPED: Video unavailable", {nullptr}},
      {"private", {{"fail", "This video is private"}}, "SKIPPED: the video is private", {nullptr}},
      {"picky2", picky, "NO THUMBNAIL", {nullptr, "best"}},
      {"adult", {{"fail", "Sign in to confirm your age. This video may be inappropriate for some users."}},
       "SKIPPED: the video needs a sign-in to confirm age", {nullptr}},
      {"blocked", {{"fail", "Video unavailable. The uploader has not made this video available in your country"}},
       "SKIPPED: the video is not available in this country", {nullptr}},
      {"last", json::object(), "NO THUMBNAIL", {nullptr}},
  };
  json entries = json::array();
  std::string expected = "\nFetching playlist information...\nFound 8 songs: Mix\n\n";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (c.video.is_object() && c.video.empty()) {
      fixture.add_song(c.id, c.id);
    } else if (!c.video.is_null()) {
      fixture.add_video(c.id, c.video);
    }
    entries.push_back(fixture_entry(c.id, c.id));
    expected += "[" + std::to_string(i + 1) + "/8] " + c.id + "... " + c.line_end + "\n";
  }
  fixture.add_playlist("mix", "Mix", entries);

  PlaylistRun run;
  EXPECT_EQ(covers_pass(fixture, run), expected + "\nAlbum covers downloaded\n\n");
  const auto formats = described_formats(fixture);
  for (const Case& c : cases) EXPECT_EQ(formats.at(c.id), c.formats) << c.id;
  // The listing, the batch and one run for both retries.
  EXPECT_EQ(fixture.starts(), 3u);
  EXPECT_TRUE(run.songs[1].display_known);
  EXPECT_TRUE(run.songs[4].display_known);
}

// The listing's stand-ins for private and deleted videos are skipped without a request; an entry that only
// shares the title (it has a duration, or is public) is asked for.
TEST(GoneVideos, EntriesTheListingShowsGoneAreNotAskedFor) {
  ExtractorFixture fixture;
  struct Case {
    json entry;
    bool asked;
    std::string skipped = "SKIPPED";  // the line's end when it is not asked for
  };
  const std::vector<Case> cases = {
      {{{"id", "p1"}, {"title", "[Private video]"}, {"duration", nullptr}}, false, "SKIPPED: the video is private"},
      {{{"id", "d1"}, {"title", "[Deleted video]"}}, false, "SKIPPED: the video was removed"},
      {{{"id", "p2"}, {"title", "[Private video]"}, {"availability", "needs_auth"}}, false,
       "SKIPPED: the video is private"},
      {{{"id", "p3"}, {"title", "[Private video]"}, {"duration", 120}}, true},
      {{{"id", "p4"}, {"title", "[Private video]"}, {"availability", "public"}}, true},
      {{{"id", "d2"}, {"title", "[Deleted video]"}, {"availability", "unlisted"}}, true},
  };
  json entries = json::array();
  std::string expected = "\nFetching playlist information...\nFound 6 songs: Mix\n\n";
  std::set<std::string> asked;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string id = cases[i].entry["id"];
    const std::string title = cases[i].entry["title"];
    fixture.add_song(id, title);
    entries.push_back(cases[i].entry);
    if (cases[i].asked) asked.insert(id);
    expected += "[" + std::to_string(i + 1) + "/6] " + title + "... " + (cases[i].asked ? "NO THUMBNAIL" : cases[i].skipped) + "\n";
  }
  fixture.add_playlist("mix", "Mix", entries);

  PlaylistRun run;
  EXPECT_EQ(covers_pass(fixture, run), expected + "\nAlbum covers downloaded\n\n");
  std::set<std::string> described;
  for (const auto& [id, formats] : described_formats(fixture)) {
    if (id != "mix") described.insert(id);
  }
  EXPECT_EQ(described, asked);
}

// Through both passes: a video that cannot be had says why on both its lines, and a cause that fails the
// songs of the whole run is said once after them, with what to do; yt-dlp's warnings of skipped clients and
// SABR, while the songs still get their formats, give no line.
TEST(GoneVideos, BothLinesSayWhyAndACauseOfTheWholeRunIsSaidOnce) {
  // yt-dlp 2026's words, as the stand-in plugin reports them for the video.
  const std::string no_runtime =
      "No supported JavaScript runtime could be found. Only deno is enabled by default; to use another runtime add  "
      "--js-runtimes RUNTIME[:PATH]  to your command/config. YouTube extraction without a JS runtime has been "
      "deprecated, and some formats may be missing. See  https://github.com/yt-dlp/yt-dlp/wiki/EJS  for details on "
      "installing one";
  const std::string format = "Requested format is not available. Use --list-formats for a list of available formats";
  const std::string sabr =
      "Some web client https formats have been skipped as they are missing a url. YouTube is forcing SABR streaming "
      "for this client. See  https://github.com/yt-dlp/yt-dlp/issues/12482  for more details";
  const std::string advice = "SONGCRATE_UPDATE=off is in force, so Deno was not fetched; install deno, or run "
                             "without SONGCRATE_UPDATE=off";
  struct Case {
    const char* what;
    bool imageless;         // else the third video offers its sound, with a SABR warning
    std::string covers_end; // the third song's line in the covers pass
    std::string music_end;  // and in the audio pass
    std::string run_line;   // after the passes
  };
  const std::vector<Case> cases = {
      {"no JavaScript runtime", true, "SKIPPED: YouTube offered no usable format",
       "ERROR - Third: YouTube offered no usable format",
       "ERROR: Songs failed because yt-dlp found no JavaScript runtime, without which YouTube offers no audio; " +
           advice + "\n\n"},
      {"SABR, sound still offered", false, "NO THUMBNAIL", "OK - Third", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExtractorFixture fixture;
    fixture.add_song("fine", "Fine");
    fixture.add_video("private",
                      {{"fail", "Private video. Sign in if you've been granted access to this video. Use "
                                "--cookies-from-browser or --cookies for the authentication."}});
    if (c.imageless) {
      fixture.add_video("third", {{"title", "Third"}, {"warn", no_runtime}, {"fail", format}});
    } else {
      fixture.add_video("third", {{"title", "Third"}, {"warn", sabr},
                                  {"formats", {test::fixture_format(fixture.media("tone.m4a"))}}});
    }
    fixture.add_playlist("mix", "Mix",
                         {fixture_entry("fine", "Fine"), fixture_entry("private", "Private"),
                          fixture_entry("third", "Third")});
    const fs::path covers = fixture.folder / "covers";
    const fs::path music = fixture.folder / "music";
    fs::create_directories(covers);
    fs::create_directories(music);
    test::TestRun pass;
    pass.context.js_runtime_advice = advice;
    PlaylistRun run;
    EXPECT_TRUE(fetch_playlist(pass.context, fixture_playlist_address("mix"), FetchPlaces{covers, music}, run));
    const std::string pad(30, ' ');
    EXPECT_EQ(test::without_progress_writes(pass.transcript),
              "\nFetching playlist information...\nFound 3 songs: Mix\n\n"
              "[1/3] Fine... NO THUMBNAIL\n[2/3] Private... SKIPPED: the video is private\n[3/3] Third... " +
                  c.covers_end + "\n\nAlbum covers downloaded\n\n\nDownloading music files...\n\n\r[1/3] OK - Fine" +
                  pad + "\n\r[2/3] ERROR - Private: the video is private" + pad + "\n\r[3/3] " + c.music_end + pad +
                  "\n\nMusic download complete\n\n" + c.run_line);
  }
}

// A listing that gives fewer entries than its playlist_count is said so; the earlier pack's songs it did not
// give are kept after the listed ones, in their earlier order, under names of their own. A whole listing
// keeps only what it lists.
TEST(ShortListing, IsNotedAndKeepsTheEarlierPacksOtherSongs) {
  struct Case {
    const char* what;
    std::optional<std::size_t> playlist_count;
    std::string note;
    std::vector<std::string> names;  // the run's song file names, in order
  };
  const std::string note =
      "Note: YouTube listed 2 of the playlist's 5 videos (it hides unavailable ones). If songs are missing, "
      "update yt-dlp and run again.\n";
  const Case cases[] = {
      {"short", 5, note, {"A", "B", "B_2", "Y"}},
      {"whole", 2, "", {"A", "B"}},
      {"no count", std::nullopt, "", {"A", "B"}},
  };
  // The earlier pack: a (listed), x (whose earlier file name a listed song now has), z (whose files are
  // damaged, so it cannot be kept) and y.
  const std::vector<PackedSong> earlier = {
      {"a", "A", "A", std::nullopt, false}, {"x", "B", "X", std::nullopt, false},
      {"z", "Z", "Z", std::nullopt, false}, {"y", "Y", "Y", std::nullopt, false}};
  const KeepSong keep = [](Song& song) {
    if (song.id == "z" || song.id == "b") return false;
    song.display_known = true;
    song.title = song.shown;
    song.audio = SongStep::done;
    song.subwoofer_made = true;
    return true;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExtractorFixture fixture;
    fixture.add_song("b", "B");
    fixture.add_playlist("mix", "Mix", {fixture_entry("a", "A"), fixture_entry("b", "B")}, c.playlist_count);
    PlaylistRun run;
    const std::string transcript = covers_pass(fixture, run, keep, earlier);
    const std::size_t total = c.names.size();
    std::string lines = "[1/" + std::to_string(total) + "] A... KEPT\n[2/" + std::to_string(total) + "] B... NO THUMBNAIL\n";
    if (total == 4) lines += "[3/4] X... KEPT\n[4/4] Y... KEPT\n";
    EXPECT_EQ(transcript, "\nFetching playlist information...\nFound 2 songs: Mix\n" + c.note + "\n" + lines +
                              "\nAlbum covers downloaded\n\n");
    std::vector<std::string> names;
    for (const Song& song : run.songs) names.push_back(song.name);
    EXPECT_EQ(names, c.names);
    for (const Song& song : run.songs) {
      if (song.id != "b") {
        EXPECT_EQ(song.source, SongSource::kept) << song.id;
      }
    }
  }
}

}  // namespace
}  // namespace songcrate

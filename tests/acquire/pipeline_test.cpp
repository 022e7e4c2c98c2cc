// The two passes as pipelines: one extractor run per pass, retries in their own turn, the Subwoofer work
// overlapping the downloads, and every child bounded and owned.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquire/audio_pass.h"
#include "acquire/metadata_pass.h"
#include "common/console.h"
#include "base/text.h"
#include "platform/process.h"
#include "support/environment.h"
#include "support/extractor_fixture.h"
#include "support/fake_programs.h"
#include "support/files.h"
#include "support/run_context.h"

#ifndef _WIN32
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExtractorFixture;
using test::fixture_entry;
using test::fixture_playlist_address;

const std::string pad30(30, ' ');

// The real yt-dlp behind a wrapper that logs each start, first on PATH for the wrapper's lifetime.
struct CountedExtractor {
  fs::path bin;
  fs::path log;
  std::optional<test::PathOverride> path;
  explicit CountedExtractor(const fs::path& folder, const std::string& extra_program = {},
                            const std::string& extra_body = {})
      : bin(folder / "bin"), log(folder / "starts.log") {
    const fs::path real = test::program_on_path("yt-dlp");
    test::write_fake_program(bin, "yt-dlp", "echo start >> '" + log.string() + "'\nexec '" + real.string() + "' \"$@\"");
    if (!extra_program.empty()) test::write_fake_program(bin, extra_program, extra_body);
    path.emplace(test::path_with_first(bin).second);
  }
  // Starts since the last call.
  int starts() {
    std::error_code ec;
    if (!fs::exists(log, ec)) return 0;
    const std::string text = test::read_file(log);
    fs::remove(log, ec);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  }
};

struct PassOutputs {
  std::string covers;
  std::string music;
};

PassOutputs run_both_passes(ExtractorFixture& fixture, const std::string& playlist, CountedExtractor& extractor,
                            int& covers_starts, int& music_starts) {
  const fs::path base = fixture.folder / "Mix_Songcrate";
  const fs::path covers = base / "vehicles" / "common" / "album_covers";
  const fs::path music = base / "art" / "sound" / "music";
  fs::create_directories(covers);
  fs::create_directories(music);
  PassOutputs out;
  extractor.starts();
  PlaylistRun run;
  test::TestRun covers_pass;
  EXPECT_TRUE(download_playlist_album_covers(covers_pass.context, fixture_playlist_address(playlist), covers, run));
  out.covers = covers_pass.transcript;
  covers_starts = extractor.starts();
  test::TestRun music_pass;
  EXPECT_TRUE(download_playlist_music(music_pass.context, run, music));
  out.music = test::without_progress_writes(music_pass.transcript);
  music_starts = extractor.starts();
  return out;
}

// A playlist of four where one video fails or needs the "best" retry: each line still comes in its turn.
// The covers pass starts the extractor once to list, once for all the videos and once more for the retries
// a failure about formats needs; the audio pass once, downloading from the descriptions, and never asks again
// for a video that failed.
TEST(Pipeline, OneExtractorRunPerPassWithRetriesInTheirTurn) {
  struct Case {
    const char* what;
    int odd_one;            // 2 or 3: which video is unusual
    bool needs_best;        // else: unavailable in both passes
    std::string covers_line;  // the odd one's outcome in the covers pass
    std::string music_line;   // and in the audio pass
    int covers_starts;
    int music_starts;
  };
  const std::vector<Case> cases = {
      {"second unavailable", 2, false, " SKIPPED: Video unavailable", "ERROR - Two: Video unavailable", 2, 1},
      {"third needs best", 3, true, " NO THUMBNAIL", "OK - Three", 3, 1},
  };
  for (const auto& c : cases) {
    ExtractorFixture fixture;
    CountedExtractor extractor(fixture.folder);
    const std::vector<std::string> titles = {"One", "Two", "Three", "Four"};
    json entries = json::array();
    for (int i = 0; i < 4; ++i) {
      const std::string id = "p" + std::to_string(i + 1);
      entries.push_back(fixture_entry(id, titles[i]));
      if (i + 1 != c.odd_one) {
        fixture.add_song(id, titles[i]);
      } else if (c.needs_best) {
        fixture.add_video(id, {{"title", titles[i]}, {"formats_only_for_best", true},
                               {"formats", {test::fixture_format(fixture.media("tone.m4a"))}}});
      }
    }
    fixture.add_playlist("PLfour", "Mix", entries);

    int covers_starts = 0, music_starts = 0;
    const PassOutputs out = run_both_passes(fixture, "PLfour", extractor, covers_starts, music_starts);

    std::string covers = "\nFetching playlist information...\nFound 4 songs: Mix\n\n";
    std::string music = "\nDownloading music files...\n\n";
    for (int i = 0; i < 4; ++i) {
      const std::string n = std::to_string(i + 1);
      const bool odd = i + 1 == c.odd_one;
      covers += "[" + n + "/4] " + titles[i] + "..." + (odd ? c.covers_line : std::string(" NO THUMBNAIL")) + "\n";
      music += "\r[" + n + "/4] " + (odd ? c.music_line : "OK - " + titles[i]) + pad30 + "\n";
    }
    covers += "\nAlbum covers downloaded\n\n";
    music += "\nMusic download complete\n\n";
    EXPECT_EQ(out.covers, covers) << c.what;
    EXPECT_EQ(out.music, music) << c.what;
    EXPECT_EQ(covers_starts, c.covers_starts) << c.what;
    EXPECT_EQ(music_starts, c.music_starts) << c.what;
    // No address list is left behind in the pack.
    for (const auto& item : fs::recursive_directory_iterator(fixture.folder / "Mix_Songcrate")) {
      EXPECT_NE(item.path().filename(), "addresses.txt") << c.what;
    }
  }
}

// YouTube's two refusals, met in either pass: the song that met it fails as any failure does, nothing
// more is asked (no retry, no later video), and the pass that met it says so once, after its last line.
TEST(Pipeline, ARefusalStopsTheAsking) {
  const std::string bot = "Sign in to confirm you\u2019re not a bot. Use --cookies-from-browser or --cookies for the "
                          "authentication.";
  const std::string rate = "Video unavailable. This content isn't available, try again later. The current session has "
                           "been rate-limited by YouTube for up to an hour.";
  struct Case {
    const char* what;
    bool in_audio_pass;  // else the covers pass meets it
    std::string covers;
    std::string music;
    bool as_warning = false;  // it comes as a warning, then another failure
  };
  const std::string pad(30, ' ');
  const std::string bot_stop = "[1/3] One... NO THUMBNAIL\n[2/3] Two... SKIPPED\n"
                               "STOPPED: YouTube asks this session to confirm it is not a bot. 2 songs were not "
                               "fetched; run again with the same name later to add them, or see the README on cookies.\n";
  const std::vector<Case> cases = {
      {"bot check while describing", false, bot_stop, "\r[1/3] OK - One" + pad + "\n"},
      {"bot check warned while describing", false, bot_stop, "\r[1/3] OK - One" + pad + "\n", true},
      {"rate limit while downloading", true,
       "[1/3] One... NO THUMBNAIL\n[2/3] Two... NO THUMBNAIL\n[3/3] Three... NO THUMBNAIL\n",
       "\r[1/3] OK - One" + pad + "\n\r[2/3] ERROR - Two: YouTube has rate-limited this session" + pad + "\n" +
           "STOPPED: YouTube has rate-limited this session. 2 songs were not fetched; run again with the same name "
           "in an hour to add them.\n"},
      {"rate limit warned while describing again after a stale address", true,
       "[1/3] One... NO THUMBNAIL\n[2/3] Two... NO THUMBNAIL\n[3/3] Three... NO THUMBNAIL\n",
       "\r[1/3] OK - One" + pad + "\n\r[2/3] ERROR - Two: YouTube has rate-limited this session" + pad + "\n" +
           "STOPPED: YouTube has rate-limited this session. 2 songs were not fetched; run again with the same name "
           "in an hour to add them.\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ExtractorFixture fixture;
    CountedExtractor extractor(fixture.folder);
    fixture.add_song("p1", "One");
    fixture.add_song("p3", "Three");
    if (c.in_audio_pass) {
      // Its media address answers 403, as a stale one does; described again, the session is refused.
      json stale = test::fixture_format(fixture.media("tone.m4a"));
      stale["url"] = fixture.server->url("/status/403");
      fixture.add_video("p2", {{"title", "Two"}, {"formats", {stale}}});
    } else if (c.as_warning) {
      fixture.add_video("p2", {{"warn", bot}, {"fail", "Video unavailable. This video is not available"}});
    } else {
      fixture.add_video("p2", {{"fail", bot}});
    }
    fixture.add_playlist("PLrefused", "Mix", {fixture_entry("p1", "One"), fixture_entry("p2", "Two"), fixture_entry("p3", "Three")});

    const fs::path base = fixture.folder / "Mix_Songcrate";
    const fs::path covers = base / "covers";
    const fs::path music = base / "music";
    fs::create_directories(covers);
    fs::create_directories(music);
    PlaylistRun run;
    test::TestRun covers_pass;
    EXPECT_TRUE(download_playlist_album_covers(covers_pass.context, fixture_playlist_address("PLrefused"), covers, run));
    const std::string covers_output = covers_pass.transcript;
    if (c.in_audio_pass && c.as_warning) {
      fixture.add_video("p2", {{"warn", rate}, {"fail", "Video unavailable. This video is not available"}});
    } else if (c.in_audio_pass) {
      fixture.add_video("p2", {{"fail", rate}});
    }
    const std::size_t described = fixture.calls().size();
    test::TestRun music_pass;
    download_playlist_music(music_pass.context, run, music);
    const std::string music_output = test::without_progress_writes(music_pass.transcript);

    EXPECT_EQ(covers_output, "\nFetching playlist information...\nFound 3 songs: Mix\n\n" + c.covers +
                                 "\nAlbum covers downloaded\n\n");
    EXPECT_EQ(music_output, "\nDownloading music files...\n\n" + c.music + "\nMusic download complete\n\n");
    EXPECT_EQ(run.refusal, c.in_audio_pass ? Refusal::rate_limited : Refusal::bot_check);
    // p2 was asked for once in its pass, and never again with the "best" format.
    std::vector<json> p2_calls;
    for (const json& call : fixture.calls()) {
      if (call["id"] == "p2") p2_calls.push_back(call["format"]);
    }
    EXPECT_EQ(p2_calls.size(), c.in_audio_pass ? 2u : 1u);
    EXPECT_EQ(fixture.calls().size(), described + (c.in_audio_pass ? 1u : 0u));
    EXPECT_EQ(test::names_in(music), (std::vector<std::string>{"One.mp3", "One_bass.mp3", "One_data.json"}));
  }
}

// The bass track of the last song takes longer than its download: the pass waits for it before its end.
TEST(Pipeline, WaitsForSubwooferWorkStillRunning) {
  ExtractorFixture fixture;
  const fs::path real_ffmpeg = test::program_on_path("ffmpeg");
  CountedExtractor extractor(fixture.folder, "ffmpeg",
                             "case \"$*\" in *lowpass*) sleep 2;; esac\nexec '" + real_ffmpeg.string() + "' \"$@\"");
  fixture.add_song("w1", "First");
  fixture.add_song("w2", "Last");
  fixture.add_playlist("PLwait", "Mix", {fixture_entry("w1", "First"), fixture_entry("w2", "Last")});
  const fs::path music = fixture.folder / "music";
  fs::create_directories(music);

  PlaylistRun run;
  test::TestRun covers_pass;
  EXPECT_TRUE(download_playlist_album_covers(covers_pass.context, fixture_playlist_address("PLwait"), fixture.folder, run));
  extractor.starts();
  test::TestRun music_pass;
  EXPECT_TRUE(download_playlist_music(music_pass.context, run, music));
  const std::string output = test::without_progress_writes(music_pass.transcript);

  EXPECT_EQ(output, "\nDownloading music files...\n\n\r[1/2] OK - First" + pad30 + "\n\r[2/2] OK - Last" + pad30 +
                        "\n\nMusic download complete\n\n");
  for (const char* name : {"First.mp3", "First_bass.mp3", "First_data.json", "Last.mp3", "Last_bass.mp3",
                           "Last_data.json"}) {
    EXPECT_TRUE(fs::exists(music / name)) << name;
    EXPECT_GT(fs::file_size(music / name), 0u) << name;
  }
  EXPECT_EQ(extractor.starts(), 1);
}

#ifndef _WIN32

// A stand-in extractor: its download run writes its process id to `pid_file`, starts a child that writes its
// own, and then prints nothing while it waits.
struct SilentExtractor {
  test::TempDir temp;
  fs::path bin = temp.path / "bin";
  fs::path log = temp.path / "starts.log";  // a line per start
  fs::path pid_file = temp.path / "pids";
  fs::path music = temp.path / "music";     // the pass's output folder, created empty

  SilentExtractor() {
    test::write_fake_program(bin, "yt-dlp",
                             "echo start >> '" + log.string() + "'\n"
                             "sleep 60 &\n"
                             "echo \"$$ $!\" > '" + pid_file.string() + ".part'; mv '" + pid_file.string() +
                                 ".part' '" + pid_file.string() + "'\n"
                             "wait\n"
                             "echo end >> '" + log.string() + "'\n");
    fs::create_directories(music);
  }
};

std::vector<pid_t> pids_in(const fs::path& file) {
  std::vector<pid_t> pids;
  std::istringstream in(test::read_file(file));
  long pid = 0;
  while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
  return pids;
}

// True when none of the processes is left but as a zombie nobody has reaped yet.
bool all_gone(const std::vector<pid_t>& pids) {
  for (int tries = 0; tries < 100; ++tries) {
    bool left = false;
    for (pid_t pid : pids) left = left || !test::process_is_dead(pid);
    if (!left) return true;
    ::usleep(20000);
  }
  return false;
}

// An extractor that goes silent is killed with its children at the run's silence limit, before it could
// end by itself, and the pass goes on: its songs fail, the pass ends.
TEST(Pipeline, SilentExtractorIsKilledAndThePassGoesOn) {
  const SilentExtractor silent;
  test::PathOverride path(test::path_with_first(silent.bin).second);

  PlaylistRun run = test::described_run({{"s1", "One"}, {"s2", "Two"}});
  test::TestRun pass;
  pass.context.settings.extractor_silence_limit = std::chrono::seconds(2);
  EXPECT_TRUE(download_playlist_music(pass.context, run, silent.music));

  EXPECT_EQ(pass.transcript, "\nDownloading music files...\n\n\r[1/2] ERROR - One: yt-dlp stopped answering" + pad30 +
                                 "\n\r[2/2] ERROR - Two: yt-dlp stopped answering" + pad30 +
                                 "\n\nMusic download complete\n\n");
  EXPECT_TRUE(all_gone(pids_in(silent.pid_file)));
  // Killed: the stand-in never came to write its end.
  EXPECT_EQ(test::read_file(silent.log), "start\n");
  EXPECT_TRUE(fs::is_empty(silent.music));
}

// Lines the extractor wrote after a refused song, read in the same breath as its refusal, are about songs
// that are no longer asked for: none of them reaches the console, under the refused song's name or any.
TEST(Pipeline, NothingTheExtractorSaysAfterARefusalIsShown) {
  test::TempDir temp;
  const fs::path bin = temp.path / "bin";
  const fs::path music = temp.path / "music";
  fs::create_directories(music);
  // One write, so that the refusal and the next song's start and progress arrive together.
  test::write_fake_program(bin, "yt-dlp",
                           "printf 'ERROR: [youtube] s1: Video unavailable. The current session has been "
                           "rate-limited by YouTube for up to an hour.\\nsongcrate-start s2\\nsongcrate-progress s2 "
                           "{\"status\": \"downloading\", \"downloaded_bytes\": 10, \"total_bytes\": 100}\\n'\n"
                           "sleep 30\n");
  test::PathOverride path(test::path_with_first(bin).second);

  PlaylistRun run = test::described_run({{"s1", "One"}, {"s2", "Two"}});
  test::TestRun pass;
  EXPECT_TRUE(download_playlist_music(pass.context, run, music));

  EXPECT_EQ(pass.transcript, "\nDownloading music files...\n\n\r[1/2] ERROR - One: YouTube has rate-limited this session" +
                                 pad30 + "\nSTOPPED: YouTube has rate-limited this session. 2 songs were not fetched; run "
                                 "again with the same name in an hour to add them.\n\nMusic download complete\n\n");
  EXPECT_EQ(run.refusal, Refusal::rate_limited);
}

// A termination signal during a download ends the program only after its children are ended too.
TEST(Pipeline, TerminationSignalLeavesNoChildRunning) {
  const SilentExtractor silent;

  std::cout.flush();
  std::fflush(stdout);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    test::set_environment_value("PATH", test::path_with_first(silent.bin).second);
    std::freopen("/dev/null", "w", stdout);
    PlaylistRun run = test::described_run({{"s1", "One"}, {"s2", "Two"}});
    test::TestRun pass;
    download_playlist_music(pass.context, run, silent.music);
    ::_exit(0);
  }
  for (int tries = 0; tries < 500 && !fs::exists(silent.pid_file); ++tries) ::usleep(20000);
  ASSERT_TRUE(fs::exists(silent.pid_file));
  const std::vector<pid_t> children = pids_in(silent.pid_file);
  ASSERT_EQ(children.size(), 2u);

  ::kill(program, SIGTERM);
  int status = 0;
  ASSERT_EQ(::waitpid(program, &status, 0), program);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_TRUE(all_gone(children));
  EXPECT_EQ(test::read_file(silent.log), "start\n");
}

// What was written before a child starts can be read on a pipe while the child still runs.
TEST(Pipeline, OutputIsFlushedBeforeAChildStarts) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  std::cout.flush();
  std::fflush(stdout);
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    ::close(ends[0]);
    ::dup2(ends[1], 1);
    write(console_reporter(), "\nFetching playlist information...");
    // The child only has to hold the console a while; how it ends does not matter.
    static_cast<void>(run_process("sleep", {"3"}));
    ::_exit(0);
  }
  ::close(ends[1]);
  pollfd entry{ends[0], POLLIN, 0};
  ASSERT_EQ(::poll(&entry, 1, 2000), 1) << "nothing readable while the child ran";
  char buffer[64] = {};
  const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "\nFetching playlist information...");
  ::close(ends[0]);
  int status = 0;
  ::waitpid(program, &status, 0);
}

#endif

}  // namespace
}  // namespace songcrate

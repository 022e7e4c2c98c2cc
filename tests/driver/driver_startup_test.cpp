// Console runs of the real executable through the start-up checks: an installation that lets the run go on,
// and the checks that end it before anything is asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/process.h"
#include "support/console_run.h"
#include "support/fake_programs.h"
#include "support/fixture_server.h"
#include "support/releases.h"
#include "support/standin_fixtures.h"
#include "support/windows_exe.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::run_songcrate;
using test::TempDir;
using test::write_fake_program;

const std::string press_enter = "Press Enter to continue...\n";
const std::string failed_checks = "ERROR: Failed to install required packages\n" + test::exit_prompt;

// The transcript after the banner.
std::string after_banner(const std::string& output) {
  const auto at = output.find(press_enter);
  return at == std::string::npos ? output : output.substr(at + press_enter.size());
}

TEST(DriverStartup, AnExtractorInstalledByTheChecksIsUsedInTheSameRun) {
  TempDir home;
  TempDir tools;  // the whole PATH: the installer, Deno and ffmpeg, but no yt-dlp until it is installed
  const fs::path log = tools.path / "installer.log";
  write_fake_program(tools.path, "fake-installer",
                     "echo \"$*\" >> '" + log.string() + "'\n"
                     "printf '#!/bin/sh\\necho 2099.01.01\\n' > '" + (tools.path / "yt-dlp").string() + "'\n"
                     "/bin/chmod +x '" + (tools.path / "yt-dlp").string() + "'\n"
                     "echo 'Found yt-dlp [yt-dlp.yt-dlp]'; echo 'progress' >&2");
  write_fake_program(tools.path, "deno", "echo deno");
  write_fake_program(tools.path, "ffmpeg", "echo ffmpeg version 6");

  const auto run = run_songcrate(home.path, "\n", {{"PATH", tools.path.string()},
                                                   {std::string(installer_variable), "fake-installer install --id"}});
  EXPECT_EQ(after_banner(run.output),
            "\nChecking dependencies...\nInstalling required packages...\nInstalling yt-dlp... Done\n\n"
            "Checking for ffmpeg...\nffmpeg found\n" + test::name_prompt + "\n");
  EXPECT_EQ(read_file(log), "install --id yt-dlp\n");
  EXPECT_EQ(run.exit_code, 0);
}

TEST(DriverStartup, FailedChecksEndTheRunBeforeTheNameIsAsked) {
  struct Case {
    std::string name;
    bool extractor;
    std::string answer;  // to "Continue anyway?"
    std::string lines;   // between "Checking dependencies..." and the error
  };
  const Case cases[] = {
      {"no extractor and no installer", false, "",
       "Installing required packages...\nInstalling yt-dlp...Failed to install yt-dlp: no package installer is set "
       "up for this system; install yt-dlp with the system's package manager\n"},
      {"no ffmpeg, declined", true, "n\n",
       "All dependencies found\nChecking for ffmpeg...\nffmpeg not found - downloading automatically...\n"
       "\nDownloading ffmpeg...\n\nERROR: Failed to download ffmpeg: no ffmpeg build is published for this "
       "system; install ffmpeg with the system's package manager\n"
       "\nWARNING: Could not download ffmpeg automatically\nThe tool will still work but without MP3 conversion\n"
       "\nContinue anyway? (y/n): "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir home;
    TempDir tools;
    write_fake_program(tools.path, "deno", "echo deno");
    if (c.extractor) write_fake_program(tools.path, "yt-dlp", "echo 2099.01.01");
    const auto run = run_songcrate(home.path, "\n" + c.answer + "\n", {{"PATH", tools.path.string()}});
    EXPECT_EQ(after_banner(run.output), "\nChecking dependencies...\n" + c.lines + failed_checks);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(fs::exists(home.path / "AppData"));
  }
}

// The user's cookies file beside the program reaches every yt-dlp run but the version check; the program is
// copied into a folder of its own, where the file is put.
TEST(DriverStartup, ACookiesFileBesideTheProgramGoesToEveryExtractorRun) {
  for (const bool cookies : {true, false}) {
    SCOPED_TRACE(cookies ? "with cookies.txt" : "without");
    TempDir home;
    TempDir app;
    TempDir tools;
    const fs::path exe = app.path / "songcrate";
    fs::copy_file(SONGCRATE_EXE, exe);
    if (cookies) test::write_file(app.path / "cookies.txt", "# Netscape HTTP Cookie File\n");
    const fs::path log = tools.path / "yt-dlp.log";
    // Answers the version check; every other run logs its arguments on one line, each after a tab, and fails.
    write_fake_program(tools.path, "yt-dlp",
                       "case \"$1\" in --version) echo 2099.01.01; exit 0;; esac\n"
                       "printf '\\t%s' \"$@\" >> '" + log.string() + "'\necho >> '" + log.string() + "'\nexit 1");
    write_fake_program(tools.path, "deno", "echo deno");
    write_fake_program(tools.path, "ffmpeg", "echo ffmpeg version 6");

    const auto run = run_songcrate(home.path, "\nMix\nhttps://music.youtube.com/playlist?list=PLx\n\n\n\n",
                                   {{"PATH", tools.path.string()}}, exe.string());
    const std::string cookies_line =
        cookies ? "Using YouTube cookies from " + (app.path / "cookies.txt").string() + "\n" : "";
    EXPECT_TRUE(after_banner(run.output).starts_with("\nChecking dependencies...\nAll dependencies found\n" +
                                                     cookies_line + "Checking for ffmpeg...\nffmpeg found\n" +
                                                     test::name_prompt))
        << run.output;
    const std::string option = "\t--cookies\t" + (app.path / "cookies.txt").string() + "\t";
    std::istringstream lines(read_file(log));
    std::size_t runs = 0;
    std::size_t given = 0;
    for (std::string line; std::getline(lines, line); ++runs) {
      if ((line + "\t").find(option) != std::string::npos) ++given;
    }
    EXPECT_GT(runs, 0u);
    EXPECT_EQ(given, cookies ? runs : 0u) << read_file(log);
  }
}

// A machine as the README's set-up leaves it (the system's yt-dlp, Debian's 2023.03.04, and no Deno) ends its
// first start-up with the program's own yt-dlp of the latest release and a Deno 2.3 or newer, both checked
// against their releases' digests; the next start finds them and fetches nothing.
TEST(DriverStartup, TheFirstRunFetchesACurrentYtDlpAndDeno) {
  TempDir home;
  TempDir www;
  const std::string released = test::release_of_today();
  test::write_latest_releases(www.path, released, "2.5.0");
  const fs::path certificate = fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem";
  const test::FixtureServer server(www.path, 0, certificate);
  const std::string system_path = "/usr/bin:/bin";
  const ProcessResult system_extractor = run_process("/usr/bin/yt-dlp", {"--version"});
  ASSERT_TRUE(system_extractor.succeeded()) << "the set-up installs yt-dlp";
  const std::vector<std::pair<std::string, std::string>> environment = {
      {"PATH", system_path},
      {"SONGCRATE_UPDATE", ""},
      {"SONGCRATE_EXTRACTOR_RELEASES", server.url("/yt-dlp")},
      {"SONGCRATE_DENO_RELEASES", server.url("/deno")},
      {"SSL_CERT_FILE", certificate.string()}};

  const auto first = run_songcrate(home.path, "\n", environment);
  EXPECT_EQ(after_banner(first.output), "\nChecking dependencies...\nUpdating yt-dlp " + trim(system_extractor.out) +
                                            " (Ctrl+C skips the update) -> " + released + "... Done\nFetching Deno 2.5.0... Done\n"
                                            "Checking for ffmpeg...\nffmpeg found\n" + test::name_prompt + "\n");
  EXPECT_EQ(first.exit_code, 0);
  // The zipapp (the system's python3 runs it) and Deno, as their releases published them.
  const fs::path own = home.path / ".local" / "share" / "songcrate" / "bin";
  EXPECT_EQ(read_file(own / "yt-dlp"), read_file(www.path / "yt-dlp" / "yt-dlp"));
  EXPECT_EQ(run_process((own / "yt-dlp").string(), {"--version"}).out, std::string(released) + "\n");
  EXPECT_EQ(run_process((own / "deno").string(), {"--version"}).out,
            "deno 2.5.0 (stable, release, x86_64-unknown-linux-gnu)\n");

  const auto second = run_songcrate(home.path, "\n", environment);
  EXPECT_EQ(after_banner(second.output), "\nChecking dependencies...\nAll dependencies found\nChecking for ffmpeg...\n"
                                             "ffmpeg found\n" + test::name_prompt + "\n");
}

#ifdef SONGCRATE_WINDOWS_EXE
// The lines of a stand-in's log that start with the program's name and a blank.
std::vector<std::string> starts_of(const fs::path& log, const std::string& program) {
  std::vector<std::string> starts;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(program + " ", 0) == 0) starts.push_back(line);
  }
  return starts;
}
#endif

// The cross-built program keeps its own yt-dlp.exe beside itself: a stale or missing copy, which winget does
// not upgrade or install, gives way to the release's yt-dlp.exe, checked against the release's SHA2-256SUMS,
// and that copy serves the rest of the run; a release whose digest does not match puts nothing in place, and
// the run goes on with the copy it had. The release's yt-dlp.exe is the Windows stand-in carrying a current
// version and a log of its own, so every start of it can be told from the earlier copy's.
TEST(DriverStartup, TheProgramKeepsItsOwnYtDlpBesideItselfUnderWine) {
#ifndef SONGCRATE_WINDOWS_EXE
  GTEST_SKIP() << "no Windows executable configured (SONGCRATE_WINDOWS_EXE)";
#else
  const fs::path windows_build = fs::path(SONGCRATE_WINDOWS_EXE).parent_path();
  const fs::path standins = windows_build / "standins";
  const std::string standin = read_file(standins / "yt-dlp.exe");
  ASSERT_FALSE(standin.empty());
  TempDir scratch;
  const std::string today = test::release_of_today();
  const std::string old_version = "2023.03.04";
  const fs::path fetched_log = scratch.path / "fetched.log";
  const std::string release =
      test::with_own_entries(standin, {{"yt-dlp-version", today}, {"log", test::wine_path(fetched_log)}});
  test::write_windows_extractor_release(scratch.path / "www" / "current", release);
  test::write_windows_extractor_release(scratch.path / "www" / "mismatched", release, standin);
  // Schannel checks the certificate against the host name: localhost, which the test certificate names.
  const test::FixtureServer server(scratch.path / "www", 0,
                                   fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");
  const std::string releases = "https://localhost:" + std::to_string(server.port);

  const std::string upgrade = "winget upgrade --exact --silent --source winget --accept-package-agreements "
                              "--accept-source-agreements --disable-interactivity --id yt-dlp.yt-dlp";
  const std::string install = "winget install --exact --silent --source winget --accept-package-agreements "
                              "--accept-source-agreements --disable-interactivity --id yt-dlp.yt-dlp";
  enum class Earlier { on_path, beside, none };
  struct Case {
    std::string name;
    Earlier earlier;            // where the stand-in answering the old version lies
    std::string release;        // the release folder on the server
    std::string checks;         // the lines after "Checking dependencies..." up to the ffmpeg check
    std::vector<std::string> winget;  // winget's starts
    bool replaced;              // the release's yt-dlp.exe is beside the program and serves the run
  };
  const std::string mismatch = "yt-dlp.exe does not match its SHA-256 in the release's checksum file (expected " +
                               test::sha256_hex(standin) + ", got " + test::sha256_hex(release) + ")";
  const Case cases[] = {
      {"a stale copy on PATH, which winget does not upgrade", Earlier::on_path, "current",
       "All dependencies found\nUpdating yt-dlp " + old_version + " (Ctrl+C skips the update) -> " + today +
           "... Done\n", {upgrade}, true},
      {"a stale copy beside the program", Earlier::beside, "current",
       "All dependencies found\nUpdating yt-dlp " + old_version + " (Ctrl+C skips the update) -> " + today +
           "... Done\n", {}, true},
      {"no copy, which winget does not install", Earlier::none, "current",
       "Installing required packages...\nInstalling yt-dlp.yt-dlp...Failed to install yt-dlp.yt-dlp: Installation "
       "failed: winget exited with status 1\n\nFetching yt-dlp " + today + "... Done\n",
       {install}, true},
      {"a stale copy beside the program, and a release that does not match its digest", Earlier::beside,
       "mismatched",
       "All dependencies found\nUpdating yt-dlp " + old_version + " (Ctrl+C skips the update)... Failed: " + mismatch + "; going on with " +
           old_version + "\n",
       {}, false},
  };
  // One wine prefix for all: Deno is there already, so that winget is asked about yt-dlp only.
  const fs::path wine_prefix = scratch.path / "wine";
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = scratch.path / ("case" + std::to_string(++number));
    // The program's folder as a user's downloads folder may name it.
    const fs::path app = folder / "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
    const fs::path tools = folder / "tools";
    fs::create_directories(app);
    fs::create_directories(tools);
    fs::copy_file(windows_build / "songcrate.exe", app / "songcrate.exe");
    fs::copy_file(standins / "ffmpeg.exe", tools / "ffmpeg.exe");
    fs::copy_file(standins / "winget.exe", tools / "winget.exe");
    fs::copy_file(standins / "winget.exe", tools / "deno.exe");
    if (c.earlier == Earlier::on_path) fs::copy_file(standins / "yt-dlp.exe", tools / "yt-dlp.exe");
    if (c.earlier == Earlier::beside) fs::copy_file(standins / "yt-dlp.exe", app / "yt-dlp.exe");
    fs::remove(fetched_log);
    const fs::path log = folder / "calls.log";
    const fs::path fixture = folder / "standins.json";
    const std::string playlist = "https://music.youtube.com/playlist?list=PLown";
    test::write_file(fixture, nlohmann::json{{"log", test::wine_path(log)},
                                             {"yt-dlp-version", old_version},
                                             {"playlists", {{playlist, {{"_type", "playlist"},
                                                                        {"id", "PLown"},
                                                                        {"title", "Own Mix"},
                                                                        {"entries", nlohmann::json::array()}}}}}}
                                  .dump());
    auto environment = test::standin_environment(tools, fixture);
    environment.emplace_back(update_variable, "on");
    environment.emplace_back(extractor_releases_variable, releases + "/" + c.release);
    // Deno is current: nothing is to be fetched from here.
    environment.emplace_back(js_runtime_releases_variable, releases + "/deno");
    const std::string name = "Own " + std::to_string(number);
    const auto run = test::run_under_wine(wine_prefix, app / "songcrate.exe", "\n" + name + "\n" + playlist + "\n\n",
                                          environment);
    const std::string startup = test::with_crlf(test::welcome + "\nChecking dependencies...\n" + c.checks +
                                                "Checking for ffmpeg...\nffmpeg found\n" + test::name_prompt);
    EXPECT_EQ(run.output.substr(0, startup.size()), startup) << run.output;
    // The run goes on to describe the playlist, which yt-dlp finds empty.
    EXPECT_NE(run.output.find(test::with_crlf("Found 0 songs: Own Mix\n")), std::string::npos) << run.output;
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(starts_of(log, "winget"), c.winget);

    // Nothing but the program, the lock runs share and one yt-dlp.exe beside it: no temporary file is left.
    EXPECT_EQ(test::names_in(app), (std::vector<std::string>{"songcrate.exe", "songcrate.lock", "yt-dlp.exe"}));
    // Compared by digest: a program's bytes make an unreadable message.
    EXPECT_EQ(test::sha256_hex(read_file(app / "yt-dlp.exe")), test::sha256_hex(c.replaced ? release : standin));
    const std::vector<std::string> earlier_starts = starts_of(log, "yt-dlp");
    const std::vector<std::string> release_starts = starts_of(fetched_log, "yt-dlp");
    const auto describes = [&](const std::vector<std::string>& starts) {
      for (const auto& line : starts) {
        if (line.find(playlist) != std::string::npos) return true;
      }
      return false;
    };
    if (c.replaced) {
      // The earlier copy answered the version check only; the release's copy answered its own, then served.
      EXPECT_EQ(earlier_starts, c.earlier == Earlier::none ? std::vector<std::string>{}
                                                           : std::vector<std::string>{"yt-dlp --version"});
      ASSERT_FALSE(release_starts.empty());
      EXPECT_EQ(release_starts.front(), "yt-dlp --version");
      EXPECT_TRUE(describes(release_starts)) << read_file(fetched_log);
    } else {
      EXPECT_EQ(release_starts, std::vector<std::string>{});
      EXPECT_TRUE(describes(earlier_starts)) << read_file(log);
    }
  }
#endif
}

// A second run that finds the program's yt-dlp.exe stale while another run downloads with it: Windows (and
// wine) refuse to replace a running program, so the fetch fails; that copy stays as it was, with nothing left
// beside it, and the second run says so and goes on with it.
TEST(DriverStartup, AYtDlpInUseByAnotherRunStaysAsItWasUnderWine) {
#ifndef SONGCRATE_WINDOWS_EXE
  GTEST_SKIP() << "no Windows executable configured (SONGCRATE_WINDOWS_EXE)";
#else
  TempDir scratch;
  const fs::path windows_build = fs::path(SONGCRATE_WINDOWS_EXE).parent_path();
  const fs::path standins = windows_build / "standins";
  const std::string standin = read_file(standins / "yt-dlp.exe");
  const std::string release = test::with_own_entries(standin, {{"yt-dlp-version", test::release_of_today()}});
  test::write_windows_extractor_release(scratch.path / "www" / "current", release);
  const test::FixtureServer server(scratch.path / "www", 0,
                                   fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");

  const fs::path app = scratch.path / "app";
  const fs::path tools = scratch.path / "tools";
  fs::create_directories(app);
  fs::create_directories(tools);
  fs::copy_file(windows_build / "songcrate.exe", app / "songcrate.exe");
  fs::copy_file(standins / "yt-dlp.exe", app / "yt-dlp.exe");
  for (const char* program : {"ffmpeg.exe", "winget.exe"}) fs::copy_file(standins / program, tools / program);
  fs::copy_file(standins / "winget.exe", tools / "deno.exe");
  const fs::path song = scratch.path / "song.mp3";
  test::write_file(song, std::string(64 * 1024, 'x'));
  const std::string playlist = "https://music.youtube.com/playlist?list=PLstall";
  const fs::path fixture = scratch.path / "standins.json";
  nlohmann::json stalled = test::stalled_playlist(playlist, song);
  stalled["yt-dlp-version"] = "2023.03.04";
  test::write_file(fixture, stalled.dump());
  const auto environment = [&](const std::string& update) {
    auto entries = test::standin_environment(tools, fixture);
    entries.emplace_back(update_variable, update);
    entries.emplace_back(extractor_releases_variable, "https://localhost:" + std::to_string(server.port) + "/current");
    return entries;
  };

  // The first run, fetching nothing, downloads with the stale copy and never ends; the second run's end
  // ends it with the wine server.
  const fs::path wine_prefix = scratch.path / "wine";
  std::thread first([&] {
    test::run_under_wine(wine_prefix, app / "songcrate.exe", "\nStall\n" + playlist + "\n\n", environment("off"));
  });
  const auto downloading = [&] {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(wine_prefix / "drive_c" / "users", ec), end; !ec && it != end;
         it.increment(ec)) {
      if (it->path().extension() == ".part") return true;
    }
    return false;
  };
  // A new wine prefix takes a while to be made.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!downloading() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool in_use = downloading();
  const auto second = test::run_under_wine(wine_prefix, app / "songcrate.exe", "\n", environment("on"));
  first.join();
  ASSERT_TRUE(in_use);

  const std::string failed = test::with_crlf("\nChecking dependencies...\nAll dependencies found\nUpdating yt-dlp "
                                             "2023.03.04 (Ctrl+C skips the update)... Failed: could "
                                             "not write ");
  const std::string going_on = test::with_crlf("; going on with 2023.03.04\nChecking for ffmpeg...\nffmpeg found\n" +
                                               test::name_prompt);
  const std::size_t at = second.output.find(failed);
  ASSERT_NE(at, std::string::npos) << second.output;
  EXPECT_NE(second.output.find(going_on, at), std::string::npos) << second.output;
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(test::names_in(app), (std::vector<std::string>{"songcrate.exe", "songcrate.lock", "yt-dlp.exe"}));
  EXPECT_EQ(test::sha256_hex(read_file(app / "yt-dlp.exe")), test::sha256_hex(standin));
#endif
}

}  // namespace
}  // namespace songcrate

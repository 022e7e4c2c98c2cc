// Console runs of the real executable through the start-up checks: an installation that lets the run go on,
// and the checks that end it before anything is asked.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>

#include "base/text.h"
#include "platform/process.h"
#include "support/console_run.h"
#include "support/fake_programs.h"
#include "support/fixture_server.h"
#include "support/releases.h"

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
  const auto today = std::chrono::year_month_day(std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
  char released[16];
  std::snprintf(released, sizeof released, "%04d.%02u.%02u", static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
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
                                            " -> " + released + "... Done\nFetching Deno 2.5.0... Done\n"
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

}  // namespace
}  // namespace songcrate

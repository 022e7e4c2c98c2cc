// Console runs of the real executable through the start-up checks: an installation that lets the run go on,
// and the checks that end it before anything is asked.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "support/console_run.h"
#include "support/fake_programs.h"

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

}  // namespace
}  // namespace songcrate

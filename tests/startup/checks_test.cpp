// Start-up checks with fake programs on a temporary PATH and a fake package installer.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/folder_claim.h"
#include "platform/process.h"
#include "startup/checks.h"
#include "support/environment.h"
#include "support/fake_programs.h"
#include "support/files.h"
#include "support/fixture_server.h"
#include "support/releases.h"
#include "support/run_context.h"
#include "support/tar_xz.h"
#include "support/test_parent.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using test::read_file;
using test::TempDir;
using test::write_fake_program;

const std::string checking = "\nChecking dependencies...\n";
const std::string all_found = "All dependencies found\n";
const std::string ffmpeg_found = "Checking for ffmpeg...\nffmpeg found\n";
const std::string deno_warning =
    "WARNING: Deno not found: yt-dlp needs this JavaScript runtime to read YouTube, so downloads may fail; "
    "install DenoLand.Deno and run again\n";

struct Outcome {
  bool go_on;
  std::string output;
};

class StartupChecks : public ::testing::Test {
 protected:
  TempDir scratch;
  fs::path bin = scratch.path / "bin";      // the whole PATH of the checks
  fs::path app = scratch.path / "app";      // the application folder
  fs::path links = scratch.path / "links";  // where the fake installer puts what it installs
  fs::path log = scratch.path / "log";      // one line per program started that keeps a log
  const std::optional<std::string> real_path = test::environment_value("PATH");  // for helpers a test runs
  test::PathOverride path_guard{bin.string()};  // the checks add folders to PATH; the real one comes back

  void SetUp() override {
    fs::create_directories(bin);
    fs::create_directories(app);
    fs::create_directories(links);
  }

  StartupSetup setup() const {
    StartupSetup s;
    s.app_dir = app;
    s.installer = {"fake-installer", "install", "--id"};
    s.extractor_package = "yt-dlp.yt-dlp";
    s.js_runtime_package = "DenoLand.Deno";
    s.extractor_update_command = "winget upgrade --id yt-dlp.yt-dlp";
    s.today = sys_days(2023y / March / 10);
    return s;
  }

  void fake_extractor(const fs::path& folder, const std::string& version = "2023.03.04") const {
    write_fake_program(folder, "yt-dlp", "echo '" + version + "'");
  }
  void fake_deno(const fs::path& folder) const { write_fake_program(folder, "deno", "echo 'deno 2.5.0'"); }
  void fake_ffmpeg() const { write_fake_program(bin, "ffmpeg", "echo ffmpeg >> '" + log.string() + "'"); }

  // An empty program folder, a fresh log, and ffmpeg and Deno on PATH: a row of a table starts here.
  void start_afresh() const {
    fs::remove_all(app);
    fs::remove_all(bin);
    fs::remove(log);
    fs::create_directories(app);
    fake_ffmpeg();
    fake_deno(bin);
  }
  // Logs its arguments; installs yt-dlp or Deno into `links` and exits 0, or exits 1 for the packages in
  // `failing`.
  void fake_installer(const std::string& failing = "") const {
    write_fake_program(bin, "fake-installer",
                       "echo \"$*\" >> '" + log.string() + "'\n"
                       "case \" " + failing + " \" in *\" $3 \"*) exit 1;; esac\n"
                       "case \"$3\" in\n"
                       "  yt-dlp.yt-dlp) printf '#!/bin/sh\\necho 2023.03.04\\n' > '" + (links / "yt-dlp").string() + "' ;;\n"
                       "  DenoLand.Deno) printf '#!/bin/sh\\necho deno\\n' > '" + (links / "deno").string() + "' ;;\n"
                       "esac\n"
                       "/bin/chmod +x '" + links.string() + "'/*\n"
                       "echo 'installer noise'; echo 'more noise' >&2");
  }

  // Runs the checks; each line of `input` answers one prompt, and after them the input has ended.
  Outcome run(const StartupSetup& s, const std::string& input = "") const {
    test::TestRun checks;
    std::istringstream typed(input);
    for (std::string line; std::getline(typed, line);) checks.answers.push_back(line);
    const bool go_on = check_and_install_dependencies(checks.context.out, s);
    return {go_on, checks.transcript};
  }

  std::string path_now() const { return std::getenv("PATH"); }

  // The setup of a system without an installer whose program keeps its own yt-dlp and Deno in `tools`,
  // fetched from «server»«releases»/yt-dlp and /deno.
  StartupSetup fetching_setup(const test::FixtureServer& server, const std::string& releases) const {
    StartupSetup s = setup();
    s.installer.clear();
    s.today = sys_days(2026y / December / 17);
    s.tools_dir = tools;
    s.update_tools = true;
    s.extractor_releases = {server.url(releases + "/yt-dlp"), test::test_settings().https_ca_file};
    s.extractor_asset = "yt-dlp";
    s.extractor_standalone_asset = "yt-dlp_linux";
    s.js_runtime_releases = {server.url(releases + "/deno"), test::test_settings().https_ca_file};
    s.js_runtime_archive = test::deno_archive_name;
    return s;
  }

  fs::path tools = scratch.path / "tools";  // the program's own yt-dlp and Deno
};

TEST_F(StartupChecks, FfmpegAndTheExtractorFoundBesideTheProgramOrOnPath) {
  struct Case {
    std::string name;
    bool local_ffmpeg;         // a (damaged) ffmpeg.exe in the application folder
    bool extractor_beside;     // yt-dlp in the application folder instead of on PATH
    bool app_first_on_path;
    std::string ffmpeg_starts; // what the log shows of the probe
  };
  const Case cases[] = {
      {"local ffmpeg.exe", true, false, true, ""},
      {"ffmpeg only on PATH", false, false, false, "ffmpeg\n"},
      {"extractor beside the program", false, true, true, "ffmpeg\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    fake_extractor(c.extractor_beside ? app : bin);
    if (c.local_ffmpeg) test::write_file(app / "ffmpeg.exe", "damaged");
    test::set_environment_value("PATH", bin.string());

    const Outcome out = run(setup());
    EXPECT_TRUE(out.go_on);
    EXPECT_EQ(out.output, checking + all_found + ffmpeg_found);
    EXPECT_EQ(path_now(), c.app_first_on_path ? app.string() + ":" + bin.string() : bin.string());
    EXPECT_EQ(read_file(log), c.ffmpeg_starts);
  }
}

TEST_F(StartupChecks, AnInstalledExtractorIsFoundInTheSameRunThroughTheLinksFolder) {
  fake_ffmpeg();
  fake_deno(bin);
  fake_installer();
  StartupSetup s = setup();
  s.links_folder = links;

  const Outcome out = run(s);
  EXPECT_TRUE(out.go_on);
  EXPECT_EQ(out.output, checking + "Installing required packages...\nInstalling yt-dlp.yt-dlp... Done\n\n" +
                            ffmpeg_found);
  EXPECT_EQ(read_file(log), "install --id yt-dlp.yt-dlp\nffmpeg\n");
  EXPECT_EQ(path_now(), links.string() + ":" + bin.string());
}

TEST_F(StartupChecks, TheFirstFailedInstallationStopsTheChecksOnItsOwnLine) {
  fake_ffmpeg();
  fake_installer("yt-dlp.yt-dlp");
  const Outcome out = run(setup());
  EXPECT_FALSE(out.go_on);
  EXPECT_EQ(out.output, checking + "Installing required packages...\n"
                                   "Installing yt-dlp.yt-dlp...Failed to install yt-dlp.yt-dlp: Installation failed: "
                                   "fake-installer exited with status 1\n");
  EXPECT_EQ(read_file(log), "install --id yt-dlp.yt-dlp\n");  // Deno was missing too, and never tried
}

// Each way an installation fails gives its cause to the caller, which prints it; only success says Done.
TEST_F(StartupChecks, InstallPackageGivesTheCauseOfAFailure) {
  struct Case {
    std::string name;
    std::vector<std::string> installer;
    std::string package;
    bool installed;
    std::string error;
  };
  const std::vector<std::string> installer = {"fake-installer", "install", "--id"};
  const Case cases[] = {
      {"installed", installer, "DenoLand.Deno", true, ""},
      {"non-zero exit status", installer, "yt-dlp.yt-dlp", false,
       "Installation failed: fake-installer exited with status 1"},
      {"installer missing", {"missing-installer"}, "yt-dlp.yt-dlp", false,
       "Installation failed: could not start missing-installer: No such file or directory; without "
       "missing-installer, put it beside the program"},
      {"no installer", {}, "yt-dlp.yt-dlp", false,
       "no package installer is set up for this system; install yt-dlp.yt-dlp with the system's package manager"},
  };
  fake_installer("yt-dlp.yt-dlp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    test::TestRun install;
    const bool installed =
        install_package(install.context.out, c.installer, c.package, "put it beside the program", &error);
    const std::string output = install.transcript;
    EXPECT_EQ(installed, c.installed);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(output, "Installing " + c.package + "..." + (c.installed ? " Done\n" : ""));
  }
}

TEST_F(StartupChecks, AnExtractorStillMissingAfterItsInstallationFails) {
  fake_installer();  // installs into `links`, which is not on PATH here
  const Outcome out = run(setup());
  EXPECT_FALSE(out.go_on);
  EXPECT_EQ(out.output, checking + "Installing required packages...\nInstalling yt-dlp.yt-dlp... Done\n"
                                   "Failed to install yt-dlp.yt-dlp: yt-dlp still does not start after the "
                                   "installation\n");
}

TEST_F(StartupChecks, WithoutAnInstallerAMissingExtractorNamesThePackageToInstall) {
  StartupSetup s = setup();
  s.installer.clear();
  s.extractor_package = "yt-dlp";
  const Outcome out = run(s);
  EXPECT_FALSE(out.go_on);
  EXPECT_EQ(out.output, checking + "Installing required packages...\nInstalling yt-dlp...Failed to install yt-dlp: "
                                   "no package installer is set up for this system; install yt-dlp with the "
                                   "system's package manager\n");
}

TEST_F(StartupChecks, AnExtractorThatIsThereButCannotServeStopsTheChecksSayingWhy) {
  struct Case {
    std::string name;
    std::string beside;    // the body of a yt-dlp beside the program; empty: none
    std::string on_path;   // the same on PATH
    bool runnable_beside;  // false: the copy beside has no execute permission, as a blocked file behaves
    bool runnable_on_path;
    std::string lines;     // after "Checking dependencies..."
  };
  const std::string hung = "yt-dlp did not answer within 1 s when asked for its version; run again, and "
                           "reinstall it if this repeats\n";
  const Case cases[] = {
      {"hangs on PATH", "", "exec /bin/sleep 30", true, true, hung},
      {"hangs beside the program, none on PATH", "exec /bin/sleep 30", "", true, true, hung},
      {"refused on PATH", "", "echo 2023.03.04", true, false,
       "could not start yt-dlp: Permission denied; an antivirus program may have blocked it (some flag yt-dlp "
       "wrongly): allow it there, then run again\n"},
      {"refused beside the program, one on PATH", "echo 2023.03.04", "echo 2023.03.04", false, true,
       all_found + ffmpeg_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    fake_installer();
    if (!c.beside.empty()) write_fake_program(app, "yt-dlp", c.beside);
    if (!c.on_path.empty()) write_fake_program(bin, "yt-dlp", c.on_path);
    if (!c.runnable_beside) fs::permissions(app / "yt-dlp", fs::perms::owner_read | fs::perms::owner_write);
    if (!c.runnable_on_path) fs::permissions(bin / "yt-dlp", fs::perms::owner_read | fs::perms::owner_write);
    test::set_environment_value("PATH", bin.string());
    StartupSetup s = setup();
    s.version_limit = seconds(1);

    const Outcome out = run(s);
    const bool go_on = c.lines.ends_with(ffmpeg_found);
    EXPECT_EQ(out.go_on, go_on);
    EXPECT_EQ(out.output, checking + c.lines);
    // No installation is tried for a yt-dlp that is there: it would not mend it.
    EXPECT_EQ(read_file(log), go_on ? "ffmpeg\n" : "");
  }
}

TEST_F(StartupChecks, WithoutItsInstallerAMissingExtractorIsToBePutBesideTheProgram) {
  fake_ffmpeg();
  fake_deno(bin);  // and no fake-installer on PATH, as on a Windows without winget
  const Outcome out = run(setup());
  EXPECT_FALSE(out.go_on);
  EXPECT_EQ(out.output, checking + "Installing required packages...\nInstalling yt-dlp.yt-dlp...Failed to install "
                                   "yt-dlp.yt-dlp: Installation failed: could not start fake-installer: No such "
                                   "file or directory; without fake-installer, put yt-dlp beside songcrate, then "
                                   "run again\n");
}

// A cookies file yt-dlp could not read would end every run with a reason the user never sees: it is named
// with that reason at start-up and left out.
TEST_F(StartupChecks, ACookiesFileInTheProgramsFolderIsNamed) {
  struct Case {
    std::string name;
    void (*make)(const fs::path& file);
    std::string line;  // after the file's path
  };
  const Case cases[] = {
      {"a file", [](const fs::path& f) { test::write_file(f, "# Netscape HTTP Cookie File\n"); }, ""},
      {"a folder of that name", [](const fs::path& f) { fs::create_directories(f); }, ": it is a folder"},
      {"an empty file", [](const fs::path& f) { test::write_file(f, ""); }, ": it is empty"},
      {"another format", [](const fs::path& f) { test::write_file(f, "[{\"name\": \"SID\"}]\n"); },
       ": it does not look like a Netscape format cookies file"},
      {"a link to nothing", [](const fs::path& f) { fs::create_symlink(f.parent_path() / "gone.txt", f); },
       ": it is a link to nothing"},
      // yt-dlp reads the file as UTF-8 without a byte-order mark and ends every run on anything else.
      {"a byte-order mark", [](const fs::path& f) { test::write_file(f, "\xEF\xBB\xBF# Netscape HTTP Cookie File\n"); },
       ": it starts with a byte-order mark; save it as UTF-8 without one"},
      {"a value in Latin-1",
       [](const fs::path& f) {
         test::write_file(f, "# Netscape HTTP Cookie File\n.youtube.com\tTRUE\t/\tTRUE\t0\tPREF\tf=caf\xE9\n");
       },
       ": line 2 is not UTF-8 text"},
      {"none", [](const fs::path&) {}, ""},
  };
  fake_ffmpeg();
  fake_deno(bin);
  fake_extractor(bin, "2023.03.09");
  const std::string file = (app / "cookies.txt").string();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(app / "cookies.txt");
    c.make(app / "cookies.txt");
    const Outcome out = run(setup());
    EXPECT_TRUE(out.go_on);
    std::string line;
    if (c.name == "a file") line = "Using YouTube cookies from " + file + "\n";
    if (!c.line.empty()) line = "Not using " + file + c.line + "\n";
    EXPECT_EQ(out.output, checking + all_found + line + ffmpeg_found);
  }

  // A folder name holding a terminal's escape sequence reaches the console through its filter.
  const fs::path odd = scratch.path / "odd\x1b]0;title\x07";
  fs::create_directories(odd);
  test::write_file(odd / "cookies.txt", "# Netscape HTTP Cookie File\n");
  StartupSetup with_odd = setup();
  with_odd.app_dir = odd;
  const std::string output = run(with_odd).output;
  EXPECT_NE(output.find("Using YouTube cookies from " + scratch.path.string() + "/odd\xEF\xBF\xBD]0;title\xEF\xBF\xBD/"),
            std::string::npos) << output;
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
}

TEST_F(StartupChecks, AMissingJavaScriptRuntimeNeverStopsTheRun) {
  struct Case {
    std::string name;
    bool installer;
    std::string failing;
    std::string lines;  // between "Checking dependencies..." and the ffmpeg lines
  };
  const Case cases[] = {
      {"installed", true, "", "Installing required packages...\nInstalling DenoLand.Deno... Done\n\n"},
      {"installation fails", true, "DenoLand.Deno",
       "Installing required packages...\nInstalling DenoLand.Deno...Failed to install DenoLand.Deno: "
       "Installation failed: fake-installer exited with status 1\n\n" + deno_warning},
      {"no installer", false, "", all_found + deno_warning},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(links);
    fs::create_directories(links);
    fake_ffmpeg();
    fake_extractor(bin);
    fake_installer(c.failing);
    StartupSetup s = setup();
    s.links_folder = links;
    if (!c.installer) s.installer.clear();
    const Outcome out = run(s);
    EXPECT_TRUE(out.go_on);
    EXPECT_EQ(out.output, checking + c.lines + ffmpeg_found);
  }
}

TEST_F(StartupChecks, AStaleExtractorIsReportedWithTheCommandThatUpdatesIt) {
  struct Case {
    std::string version;
    sys_days today;
    bool warned;
  };
  const Case cases[] = {
      {"2023.03.04", sys_days(2023y / June / 2), false},  // 90 days
      {"2023.03.04", sys_days(2023y / June / 3), true},   // 91 days
      {"2025.10.22.233050", sys_days(2026y / December / 16), true},
      {"2026.12.01", sys_days(2026y / December / 16), false},
      {"not a date", sys_days(2026y / December / 16), false},
      {"", sys_days(2026y / December / 16), false},
  };
  fake_ffmpeg();
  fake_deno(bin);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    fake_extractor(bin, c.version);
    StartupSetup s = setup();
    s.today = c.today;
    const std::string warning = "WARNING: yt-dlp " + c.version +
                                " is more than 90 days old and may no longer read YouTube; update it with: "
                                "winget upgrade --id yt-dlp.yt-dlp\n";
    const Outcome out = run(s);
    EXPECT_TRUE(out.go_on);
    EXPECT_EQ(out.output, checking + all_found + (c.warned ? warning : "") + ffmpeg_found);
  }
}

TEST(ExtractorReleaseDate, ReadsTheDateAtTheStartOfTheVersion) {
  const std::pair<std::string, std::optional<sys_days>> cases[] = {
      {"2023.03.04", sys_days(2023y / March / 4)},
      {"2025.10.22.233050", sys_days(2025y / October / 22)},
      {"2024.1.5", sys_days(2024y / January / 5)},
      {"2023.02.30", std::nullopt},
      {"2023.13.01", std::nullopt},
      {"23.03.04", std::nullopt},
      {"2023.03", std::nullopt},
      {"2023.03.044", std::nullopt},
      {"v2023.03.04", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [version, date] : cases) EXPECT_EQ(extractor_release_date(version), date) << version;
}

TEST_F(StartupChecks, WithoutFfmpegTheUserDecidesWhetherToGoOn) {
  fake_extractor(bin);
  fake_deno(bin);
  const std::string declined =
      checking + all_found +
      "Checking for ffmpeg...\nffmpeg not found - downloading automatically...\n"
      "\nDownloading ffmpeg...\n"
      "\nERROR: Failed to download ffmpeg: no ffmpeg build is published for this system; install ffmpeg with "
      "the system's package manager\n"
      "\nWARNING: Could not download ffmpeg automatically\nThe tool will still work but without MP3 conversion\n"
      "\nContinue anyway? (y/n): ";
  const std::pair<std::string, bool> answers[] = {
      {"Y\n", true}, {" y \n", true}, {"y\r\n", true}, {"yes\n", false}, {"n\n", false}, {"\n", false}, {"", false},
  };
  for (const auto& [input, go_on] : answers) {
    SCOPED_TRACE(input);
    const Outcome out = run(setup(), input);
    EXPECT_EQ(out.go_on, go_on);
    EXPECT_EQ(out.output, declined + (input.empty() ? "\n" : ""));
    EXPECT_EQ(path_now(), bin.string());
    EXPECT_FALSE(fs::exists(app / "ffmpeg.exe"));
  }
}

TEST_F(StartupChecks, AFetchedFfmpegPutsTheApplicationFolderFirstOnPath) {
  fake_extractor(bin);
  fake_deno(bin);
  const fs::path www = scratch.path / "www";
  const std::string script =
      "import hashlib, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('x/bin/ffmpeg.exe', 'fetched')\n"
      "print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())\n";
  fs::create_directories(www);
  test::set_environment_value("PATH", real_path);
  const ProcessResult zip = run_process("python3", {"-c", script, (www / "ffmpeg.zip").string()});
  ASSERT_TRUE(zip.succeeded()) << zip.err;
  const test::FixtureServer server(www, 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");
  test::set_environment_value("PATH", bin.string());

  StartupSetup s = setup();
  s.ffmpeg_archive = {server.url("/nolength/ffmpeg.zip"), zip.out.substr(0, 64), test::test_settings().https_ca_file};
  const Outcome out = run(s);
  EXPECT_TRUE(out.go_on);
  EXPECT_EQ(out.output, checking + all_found +
                            "Checking for ffmpeg...\nffmpeg not found - downloading automatically...\n"
                            "\nDownloading ffmpeg...\nDownloading from 127.0.0.1...\n\nExtracting ffmpeg.exe...\n"
                            "ffmpeg downloaded successfully\n");
  EXPECT_EQ(read_file(app / "ffmpeg.exe"), "fetched");
  EXPECT_EQ(path_now(), app.string() + ":" + bin.string());
}

#ifndef _WIN32
// Where no ffmpeg is on PATH, a Linux build's is fetched into the program's own folder (not beside the
// program), which goes first on PATH: the steps after the checks start it by name, and the next run finds it
// there without fetching again.
TEST_F(StartupChecks, AFetchedLinuxFfmpegIsUsedByTheNextStepAndTheNextRun) {
  fake_extractor(bin);
  fake_deno(bin);
  const fs::path www = scratch.path / "www";
  test::set_environment_value("PATH", real_path);
  const std::string sha = test::write_tar_xz(
      www / "ffmpeg.tar.xz",
      {{"ffmpeg-n9/bin/ffmpeg", "#!/bin/sh\necho \"fetched $*\" >> '" + log.string() + "'\n"}});
  std::optional<test::FixtureServer> server;
  server.emplace(www, 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");
  test::set_environment_value("PATH", bin.string());
  StartupSetup s = setup();
  s.tools_dir = tools;
  s.ffmpeg_archive = {server->url("/nolength/ffmpeg.tar.xz"), sha, test::test_settings().https_ca_file};
  {
    const Outcome out = run(s);
    EXPECT_TRUE(out.go_on);
    EXPECT_EQ(out.output, checking + all_found +
                              "Checking for ffmpeg...\nffmpeg not found - downloading automatically...\n"
                              "\nDownloading ffmpeg...\nDownloading from 127.0.0.1...\n\nExtracting ffmpeg...\n"
                              "ffmpeg downloaded successfully\n");
  }
  EXPECT_EQ(test::names_in(tools), std::vector<std::string>{"ffmpeg"});
  EXPECT_EQ(test::names_in(app), std::vector<std::string>{});
  EXPECT_EQ(path_now(), tools.string() + ":" + bin.string());
  EXPECT_TRUE(run_process("ffmpeg", {"-i", "song.webm"}).succeeded());
  EXPECT_EQ(read_file(log), "fetched -version\nfetched -i song.webm\n");

  // The server is gone: the copy in the program's folder serves.
  server.reset();
  test::set_environment_value("PATH", bin.string());
  fs::remove(log);
  const Outcome again = run(s);
  EXPECT_TRUE(again.go_on);
  EXPECT_EQ(again.output, checking + all_found + ffmpeg_found);
  EXPECT_EQ(read_file(log), "fetched -version\n");
}
#endif

// The program's own yt-dlp and Deno: fetched from their latest releases when missing or out of date, checked,
// and put first on PATH; a copy within the check age costs no fetch, and a failed fetch goes on with a copy
// that can serve.
TEST_F(StartupChecks, OwnCopiesOfYtDlpAndDenoAreFetchedWhenMissingOrOutOfDate) {
  struct Case {
    std::string name;
    std::string on_path;   // version of a yt-dlp on PATH; empty: none
    std::string own;       // version of the program's own copy; empty: none
    std::string deno;      // Deno's version on PATH; empty: none
    std::string python;    // what python3 --version answers; empty: no python3
    std::string releases;  // where the releases lie on the server
    bool go_on;
    std::string lines;     // after "Checking dependencies...", before the ffmpeg lines
    std::string used;      // what yt-dlp --version answers afterwards; empty: none answers
    std::string deno_used; // the Deno version yt-dlp finds afterwards; empty: none
  };
  const Case cases[] = {
      {"own copy within the check age", "", "2026.12.01", "2.5.0", "Python 3.11.2", "/latest", true, all_found,
       "2026.12.01\n", "2.5.0"},
      {"own copy preferred to an older one on PATH", "2023.03.04", "2026.10.18", "2.5.0", "Python 3.11.2",
       "/latest", true, all_found, "2026.10.18\n", "2.5.0"},
      {"own copy a day past the check age", "", "2026.10.17", "2.5.0", "Python 3.11.2", "/latest", true,
       all_found + "Updating yt-dlp 2026.10.17 (Ctrl+C skips the update) -> 2026.12.15... Done\n", "2026.12.15\n", "2.5.0"},
      // What an earlier release's impostor left is replaced, whatever its age.
      {"own copy answering no dated version", "", "Hello from another program 1.0", "2.5.0", "Python 3.11.2",
       "/latest", true,
       all_found + "Updating yt-dlp Hello from another program 1.0 (Ctrl+C skips the update) -> 2026.12.15... Done\n",
       "2026.12.15\n", "2.5.0"},
      {"stale copy on PATH", "2023.03.04", "", "2.5.0", "Python 3.11.2", "/latest", true,
       all_found + "Updating yt-dlp 2023.03.04 (Ctrl+C skips the update) -> 2026.12.15... Done\n", "2026.12.15\n", "2.5.0"},
      {"none", "", "", "2.5.0", "Python 3.11.2", "/latest", true, "Fetching yt-dlp 2026.12.15... Done\n",
       "2026.12.15\n", "2.5.0"},
      {"none, and a Python too old for the zipapp", "", "", "2.5.0", "Python 3.9.2", "/latest", true,
       "Fetching yt-dlp 2026.12.15... Done\n", "2026.12.15\nstandalone\n", "2.5.0"},
      {"none, and no Python", "", "", "2.5.0", "", "/latest", true, "Fetching yt-dlp 2026.12.15... Done\n",
       "2026.12.15\nstandalone\n", "2.5.0"},
      {"none, and no release", "", "", "2.5.0", "Python 3.11.2", "/missing", false,
       "Fetching yt-dlp... Failed: the server answered HTTP 404 for yt-dlp\n", "", "2.5.0"},
      {"stale, and no release", "2023.03.04", "", "2.5.0", "Python 3.11.2", "/missing", true,
       all_found + "Updating yt-dlp 2023.03.04 (Ctrl+C skips the update)... Failed: the server answered HTTP 404 for yt-dlp; "
                   "going on with "
                   "2023.03.04\n",
       "2023.03.04\n", "2.5.0"},
      {"no Deno", "2026.12.01", "", "", "Python 3.11.2", "/latest", true, "Fetching Deno 2.5.0... Done\n",
       "2026.12.01\n", "2.5.0"},
      {"a Deno older than 2.3", "2026.12.01", "", "2.2.9", "Python 3.11.2", "/latest", true,
       all_found + "Updating Deno 2.2.9 -> 2.5.0... Done\n", "2026.12.01\n", "2.5.0"},
      {"no Deno, and no release", "2026.12.01", "", "", "Python 3.11.2", "/missing", true,
       "Fetching Deno... Failed: the server answered HTTP 404 for " + test::deno_archive_name + "\n",
       "2026.12.01\n", ""},
  };
  const fs::path www = scratch.path / "www";
  test::set_environment_value("PATH", real_path);
  test::write_latest_releases(www / "latest", "2026.12.15", "2.5.0");
  const test::FixtureServer server(www, 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    fs::remove(bin / "deno");
    fs::remove_all(tools);
    if (!c.on_path.empty()) fake_extractor(bin, c.on_path);
    if (!c.own.empty()) fake_extractor(tools, c.own);
    if (!c.deno.empty()) write_fake_program(bin, "deno", "echo 'deno " + c.deno + " (stable)'");
    if (!c.python.empty()) write_fake_program(bin, "python3", "echo '" + c.python + "'");
    test::set_environment_value("PATH", bin.string());

    const Outcome out = run(fetching_setup(server, c.releases));
    EXPECT_EQ(out.go_on, c.go_on);
    EXPECT_EQ(out.output, checking + c.lines + (c.go_on ? ffmpeg_found : ""));
    const ProcessResult extractor = run_process("yt-dlp", {"--version"});
    EXPECT_EQ(extractor.succeeded() ? extractor.out : "", c.used);
    const ProcessResult deno = run_process("deno", {"--version"});
    EXPECT_EQ(deno.succeeded() ? deno.out.substr(5, deno.out.find(' ', 5) - 5) : "", c.deno_used);
  }
}

// Where the installer put the stale yt-dlp, its upgrade comes first; the release is the way when the
// installer has no upgrade for it (winget's answer for a copy it did not install).
TEST_F(StartupChecks, TheInstallersUpgradeComesFirstForACopyItPut) {
  struct Case {
    std::string name;
    bool upgrades;
    std::string lines;  // after "All dependencies found"
    std::string used;   // what yt-dlp --version answers afterwards
  };
  const Case cases[] = {
      {"upgraded", true, "Updating yt-dlp 2023.03.04 (Ctrl+C skips the update) -> 2026.12.16... Done\n", "2026.12.16\n"},
      {"no upgrade available", false,
       "Updating yt-dlp 2023.03.04 (Ctrl+C skips the update) -> 2026.12.15... Done\n", "2026.12.15\n"},
  };
  const fs::path www = scratch.path / "www";
  test::set_environment_value("PATH", real_path);
  test::write_latest_releases(www / "latest", "2026.12.15", "2.5.0");
  const test::FixtureServer server(www, 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    fs::remove_all(tools);
    fake_extractor(bin, "2023.03.04");
    write_fake_program(bin, "python3", "echo 'Python 3.11.2'");
    write_fake_program(bin, "fake-installer",
                       "echo \"$*\" >> '" + log.string() + "'\n" +
                           (c.upgrades ? "printf '#!/bin/sh\\necho 2026.12.16\\n' > '" + (bin / "yt-dlp").string() + "'"
                                       : "exit 1"));
    test::set_environment_value("PATH", bin.string());
    StartupSetup s = fetching_setup(server, "/latest");
    s.installer = {"fake-installer", "install", "--id"};
    s.upgrader = {"fake-installer", "upgrade", "--id"};

    const Outcome out = run(s);
    EXPECT_TRUE(out.go_on);
    EXPECT_EQ(out.output, checking + all_found + c.lines + ffmpeg_found);
    EXPECT_EQ(run_process("yt-dlp", {"--version"}).out, c.used);
    EXPECT_EQ(read_file(log), "upgrade --id yt-dlp.yt-dlp\nffmpeg\n");
    EXPECT_EQ(fs::exists(tools / "yt-dlp"), !c.upgrades);
  }
}

// A fetch cut short (the process killed) leaves its partial file in the program's own folder under a
// temporary name: the next run clears such files and nothing else there, fetching or not; but not while
// another run holds the folder, since that run may be writing one of them now.
TEST_F(StartupChecks, PartialFetchesAreClearedByTheNextRun) {
  struct Case {
    const char* what;
    bool fetching;
    bool other_run;
  };
  const Case cases[] = {
      {"fetching on", true, false},
      {"fetching off", false, false},
      {"another run fetching", true, true},
  };
  const std::vector<std::string> partials = {"~0123456789abcdef", "~fedcba9876543210"};
  // Not of the temporary form, or no plain file.
  const std::vector<std::string> others = {"notes.txt", "yt-dlp", "~0123456789ABCDEF", "~0123456789abcdef.k3j9x2",
                                           "~1111111111111111", "~partial"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    fs::remove_all(tools);
    // Within the check age: nothing is fetched.
    fake_extractor(tools, "2026.12.01");
    for (const std::string& name : partials) test::write_file(tools / name, std::string(1 << 20, 'p'));
    for (const char* name : {"notes.txt", "~0123456789ABCDEF", "~0123456789abcdef.k3j9x2", "~partial"})
      test::write_file(tools / name, "kept");
    fs::create_directories(tools / "~1111111111111111");
    std::optional<SharedFolderUse> other;
    if (c.other_run) {
      SharedFolderAttempt held = use_shared_folder(tools, {});
      ASSERT_TRUE(held.ok) << held.error;
      other = std::move(held.use);
    }
    StartupSetup s = setup();
    s.installer.clear();
    s.today = sys_days(2026y / December / 17);
    s.tools_dir = tools;
    s.update_tools = c.fetching;
    s.extractor_releases = {"https://127.0.0.1:9/yt-dlp", ""};
    s.extractor_asset = "yt-dlp";
    s.js_runtime_releases = {"https://127.0.0.1:9/deno", ""};
    s.js_runtime_archive = test::deno_archive_name;
    test::set_environment_value("PATH", bin.string());
    const Outcome out = run(s);
    EXPECT_TRUE(out.go_on) << out.output;
    std::vector<std::string> expected = others;
    expected.push_back(std::string(shared_lock_file_name));
    if (c.other_run) expected.insert(expected.end(), partials.begin(), partials.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(test::names_in(tools), expected);
  }
}

// With fetching off, a stale yt-dlp is only warned about, as where the program keeps no copy of its own.
TEST_F(StartupChecks, WithFetchingOffNothingIsFetched) {
  fake_ffmpeg();
  fake_extractor(bin, "2023.03.04");
  StartupSetup s = setup();
  s.installer.clear();
  s.today = sys_days(2026y / December / 17);
  s.tools_dir = tools;
  s.update_tools = false;
  s.extractor_releases = {"https://127.0.0.1:9/yt-dlp", ""};
  s.extractor_asset = "yt-dlp";
  s.js_runtime_releases = {"https://127.0.0.1:9/deno", ""};
  s.js_runtime_archive = test::deno_archive_name;
  const Outcome out = run(s);
  EXPECT_TRUE(out.go_on);
  EXPECT_EQ(out.output, checking + all_found + deno_warning +
                            "WARNING: yt-dlp 2023.03.04 is more than 90 days old and may no longer read YouTube; "
                            "update it with: winget upgrade --id yt-dlp.yt-dlp\n" + ffmpeg_found);
  EXPECT_FALSE(fs::exists(tools));
}

// A fetched program replaces nothing until it has answered, under its temporary name, a version of its own
// form no older than the copy it would replace. Anything else leaves the earlier copy byte for byte, and the
// line says what the new one answered and which copy the run goes on with.
TEST_F(StartupChecks, AFetchedProgramReplacesNothingUntilItHasProvenItself) {
  const std::string good_extractor = "echo 2026.12.15";
  const std::vector<nlohmann::json> good_deno = {
      test::zip_member("deno", "#!/bin/sh\necho 'deno 2.5.0 (stable, release, x86_64-unknown-linux-gnu)'\n")};
  const std::string updating_extractor = "Updating yt-dlp 2026.08.19 (Ctrl+C skips the update)";
  const std::string extractor_done = updating_extractor + " -> 2026.12.15... Done\n";
  const std::string deno_done = "Updating Deno 2.2.9 -> 2.5.0... Done\n";
  const std::string going_on = "; going on with 2026.08.19\n";
  const std::string deno_going_on = "; going on with 2.2.9\n";
  const std::string deno_archive = test::deno_archive_name;
  struct Case {
    std::string name;
    std::string extractor;                   // the released yt-dlp's shell body
    std::vector<nlohmann::json> deno;        // the released Deno archive's members
    std::string releases = "";               // the path the server serves them under, before the release
    std::string lines;                       // after "Checking dependencies...", before the ffmpeg lines
  };
  const Case cases[] = {
      {"a release that proves itself", good_extractor, good_deno, "", all_found + extractor_done + deno_done},
      {"yt-dlp answering another program's words", "echo 'Hello from another program 1.0'", good_deno, "",
       all_found + updating_extractor + "... Failed: the fetched yt-dlp answered \"Hello from another program "
                                        "1.0\" instead of a version" + going_on + deno_done},
      {"yt-dlp answering a version with words after it", "echo '2026.12.15 and more'", good_deno, "",
       all_found + updating_extractor + "... Failed: the fetched yt-dlp answered \"2026.12.15 and more\" instead "
                                        "of a version" + going_on + deno_done},
      {"an older yt-dlp", "echo 2020.01.01", good_deno, "",
       all_found + updating_extractor + "... Failed: the fetched yt-dlp is 2020.01.01, older than 2026.08.19" +
           going_on + deno_done},
      {"a hanging yt-dlp", "exec /bin/sleep 30", good_deno, "",
       all_found + updating_extractor + "... Failed: the fetched yt-dlp did not answer within 1 s when asked for "
                                        "its version" + going_on + deno_done},
      {"a failing yt-dlp", "echo 'Traceback (most recent call last):' >&2\necho '\033[31mImportError: no yt_dlp' >&2\n"
                           "exit 1", good_deno, "",
       all_found + updating_extractor + "... Failed: the fetched yt-dlp ended with exit status 1: Traceback (most "
                                        "recent call last): [31mImportError: no yt_dlp" + going_on + deno_done},
      {"Deno answering another program's words", good_extractor,
       {test::zip_member("deno", "#!/bin/sh\necho 'Hello from another program 1.0'\n")}, "",
       all_found + extractor_done + "Updating Deno 2.2.9... Failed: the fetched Deno answered \"Hello from another "
                                    "program 1.0\" instead of deno 2.3 or later" + deno_going_on},
      {"a Deno older than 2.3", good_extractor, {test::zip_member("deno", "#!/bin/sh\necho 'deno 2.2.10 (stable)'\n")},
       "", all_found + extractor_done + "Updating Deno 2.2.9... Failed: the fetched Deno answered \"deno 2.2.10 "
                                        "(stable)\" instead of deno 2.3 or later" + deno_going_on},
      {"Deno as a link", good_extractor, {test::zip_member("deno", "/bin/sh", 0120777)}, "",
       all_found + extractor_done + "Updating Deno 2.2.9... Failed: deno in " + deno_archive +
           " is a symbolic link, not a program" + deno_going_on},
      {"Deno as a bomb", good_extractor, {{{"name", "deno"}, {"zeros_mb", 1000}, {"mode", 0100755}}}, "",
       all_found + extractor_done + "Updating Deno 2.2.9... Failed: deno in " + deno_archive +
           " unpacks to more than 300 MB, more than a program can be" + deno_going_on},
      {"Deno on a path outside", good_extractor,
       {test::zip_member("../deno", "#!/bin/sh\necho 'deno 2.5.0 (stable)'\n")}, "",
       all_found + extractor_done + "Updating Deno 2.2.9... Failed: " + deno_archive + " holds no deno" +
           deno_going_on},
      {"a server that trickles", good_extractor, good_deno, "/trickle/200/0.2",
       all_found + updating_extractor + "... Failed: yt-dlp could not be fetched: the transfer was slower than "
                                        "1024 KB/s for 300 ms" + going_on +
           "Updating Deno 2.2.9... Failed: " + deno_archive + " could not be fetched: the transfer was slower "
                                                               "than 1024 KB/s for 300 ms" + deno_going_on},
  };
  const fs::path www = scratch.path / "www";
  test::set_environment_value("PATH", real_path);
  const test::FixtureServer server(www, 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");
  const std::string own_extractor = "#!/bin/sh\necho 2026.08.19\n";
  const std::string own_deno = "#!/bin/sh\necho 'deno 2.2.9 (stable)'\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::set_environment_value("PATH", real_path);
    fs::remove_all(www);
    test::write_release(www / "release", c.extractor, nlohmann::json(c.deno));
    start_afresh();
    fs::remove(bin / "deno");
    fs::remove_all(tools);
    fake_extractor(bin, "2023.03.04");  // the system's, which the own copy goes before
    write_fake_program(bin, "python3", "echo 'Python 3.11.2'");
    test::write_file(tools / "yt-dlp", own_extractor);
    test::write_file(tools / "deno", own_deno);
    fs::permissions(tools / "yt-dlp", fs::perms::owner_all);
    fs::permissions(tools / "deno", fs::perms::owner_all);
    test::set_environment_value("PATH", bin.string());
    StartupSetup s = fetching_setup(server, c.releases + "/release");
    s.version_limit = seconds(1);
    for (ReleaseSource* source : {&s.extractor_releases, &s.js_runtime_releases}) {
      source->least_rate = 1024 * 1024;
      source->rate_window = milliseconds(300);
    }

    const Outcome out = run(s);
    EXPECT_TRUE(out.go_on);
    EXPECT_EQ(out.output, checking + c.lines + ffmpeg_found);
    const bool extractor_fetched = c.lines.find(extractor_done) != std::string::npos;
    const bool deno_fetched = c.lines.find(deno_done) != std::string::npos;
    if (!extractor_fetched) {
      EXPECT_EQ(read_file(tools / "yt-dlp"), own_extractor);
    }
    if (!deno_fetched) {
      EXPECT_EQ(read_file(tools / "deno"), own_deno);
    }
    // The copy the line names is the one the run uses, and no temporary file is left (the lock file is the
    // folder's, held while a run may fetch).
    EXPECT_EQ(run_process("yt-dlp", {"--version"}).out, extractor_fetched ? "2026.12.15\n" : "2026.08.19\n");
    EXPECT_EQ(run_process("deno", {"--version"}).out.substr(0, 10), deno_fetched ? "deno 2.5.0" : "deno 2.2.9");
    EXPECT_EQ(test::names_in(tools), (std::vector<std::string>{"deno", std::string(shared_lock_file_name), "yt-dlp"}));
  }
}

// The program's own copy that no longer answers (it hangs) is replaced by the fetch; where the fetch fails
// too, the run stops on the line that says what the copy did.
TEST_F(StartupChecks, AnOwnCopyThatHangsIsReplaced) {
  const fs::path www = scratch.path / "www";
  test::set_environment_value("PATH", real_path);
  test::write_latest_releases(www / "latest", "2026.12.15", "2.5.0");
  const test::FixtureServer server(www, 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");
  const std::pair<std::string, std::string> cases[] = {
      {"/latest", "Fetching yt-dlp 2026.12.15... Done\n" + ffmpeg_found},
      {"/missing", "Fetching yt-dlp... Failed: the server answered HTTP 404 for yt-dlp\nyt-dlp did not answer within "
                   "1 s when asked for its version; run again, and reinstall it if this repeats\n"},
  };
  for (const auto& [releases, lines] : cases) {
    SCOPED_TRACE(releases);
    start_afresh();
    write_fake_program(bin, "python3", "echo 'Python 3.11.2'");
    write_fake_program(tools, "yt-dlp", "exec /bin/sleep 30");
    test::set_environment_value("PATH", bin.string());
    StartupSetup s = fetching_setup(server, releases);
    s.version_limit = seconds(1);

    const Outcome out = run(s);
    EXPECT_EQ(out.go_on, releases == "/latest");
    EXPECT_EQ(out.output, checking + lines);
    // The lock beside the copies is how runs at once share the folder; no partial fetch is left.
    EXPECT_EQ(test::names_in(tools), (std::vector<std::string>{"songcrate.lock", "yt-dlp"}));
    if (releases == "/latest") {
      EXPECT_EQ(run_process("yt-dlp", {"--version"}).out, "2026.12.15\n");
    }
  }
}

// A fetch past a few MB shows the ffmpeg download's progress, and its outcome follows on a line of its own.
TEST_F(StartupChecks, ALargeFetchShowsItsProgress) {
  const fs::path www = scratch.path / "www";
  test::set_environment_value("PATH", real_path);
  // The shell ends before the padding: a release of 5 MB that answers its version.
  test::write_release(www / "large", "echo 2026.12.15\nexit 0\n#" + std::string(5 * 1024 * 1024, 'x'),
                      nlohmann::json::array());
  const test::FixtureServer server(www, 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");
  start_afresh();
  write_fake_program(bin, "python3", "echo 'Python 3.11.2'");
  test::set_environment_value("PATH", bin.string());

  const Outcome out = run(fetching_setup(server, "/large"));
  EXPECT_TRUE(out.go_on);
  const std::string head = checking + "Fetching yt-dlp\n\rDownloading: ";
  const std::string tail = "\rDownloading: 100% (5MB / 5MB)\nFetching yt-dlp 2026.12.15... Done\n" + ffmpeg_found;
  ASSERT_TRUE(out.output.starts_with(head)) << out.output.substr(0, 200);
  ASSERT_TRUE(out.output.ends_with(tail)) << out.output.substr(out.output.size() - std::min<std::size_t>(300, out.output.size()));
  // The progress texts between stay on their one line.
  const std::string progress = out.output.substr(head.size(), out.output.size() - head.size() - tail.size());
  EXPECT_EQ(progress.find('\n'), std::string::npos) << progress;
  EXPECT_GE(std::count(progress.begin(), progress.end(), '\r'), 3) << progress;
}

// Ctrl+C while yt-dlp is being updated skips the update: the run goes on with the copy it had.
TEST_F(StartupChecks, CtrlCSkipsTheUpdate) {
  const fs::path www = scratch.path / "www";
  test::set_environment_value("PATH", real_path);
  test::write_latest_releases(www / "latest", "2026.12.15", "2.5.0");
  const test::FixtureServer server(www, 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");
  start_afresh();
  write_fake_program(bin, "python3", "echo 'Python 3.11.2'");
  const std::string own = "#!/bin/sh\necho 2026.08.19\n";
  test::write_file(tools / "yt-dlp", own);
  fs::permissions(tools / "yt-dlp", fs::perms::owner_all);
  test::set_environment_value("PATH", bin.string());

  // The release stalls half-way for 30 s; the interrupt comes once its temporary file is there.
  std::thread interrupt([&] {
    const bool fetching = test::wait_until([&] {
      const std::vector<std::string> names = test::names_in(tools);
      return std::any_of(names.begin(), names.end(), [](const std::string& name) { return name.starts_with('~'); });
    });
    if (fetching) ::kill(::getpid(), SIGINT);
  });
  const Outcome out = run(fetching_setup(server, "/stall/30/latest"));
  interrupt.join();
  EXPECT_TRUE(out.go_on);
  EXPECT_EQ(out.output, checking + all_found +
                            "Updating yt-dlp 2026.08.19 (Ctrl+C skips the update)... Skipped; going on with "
                            "2026.08.19\n" + ffmpeg_found);
  EXPECT_EQ(read_file(tools / "yt-dlp"), own);
  EXPECT_EQ(test::names_in(tools), (std::vector<std::string>{std::string(shared_lock_file_name), "yt-dlp"}));
}

// Why there is no Deno after the checks, and what to do, is kept for the run's line should songs fail for
// want of it: the fetch's failure, fetching turned off, or no Deno at all; nothing when there is one.
TEST_F(StartupChecks, WhyThereIsNoDenoIsKeptForTheRun) {
  struct Case {
    std::string name;
    bool deno;             // one is on PATH
    std::string releases;  // where the releases lie; empty: fetching is off
    std::string advice;
  };
  const Case cases[] = {
      {"found", true, "/latest", ""},
      {"the fetch fails", false, "/missing",
       "the Deno fetch failed (the server answered HTTP 404 for " + test::deno_archive_name +
           "); run again once it can be fetched, or install DenoLand.Deno"},
      {"fetching off", false, "",
       "SONGCRATE_UPDATE=off is in force, so Deno was not fetched; install DenoLand.Deno, or run without "
       "SONGCRATE_UPDATE=off"},
  };
  const fs::path www = scratch.path / "www";
  test::set_environment_value("PATH", real_path);
  test::write_latest_releases(www / "latest", "2026.12.15", "2.5.0");
  const test::FixtureServer server(www, 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start_afresh();
    fs::remove_all(tools);
    if (!c.deno) fs::remove(bin / "deno");
    fake_extractor(bin, "2026.12.01");
    test::set_environment_value("PATH", bin.string());
    StartupSetup s = fetching_setup(server, c.releases.empty() ? "/latest" : c.releases);
    s.update_tools = !c.releases.empty();
    test::TestRun checks;
    std::string advice = "not set";
    EXPECT_TRUE(check_and_install_dependencies(checks.context.out, s, &advice)) << checks.transcript;
    EXPECT_EQ(advice, c.advice);
  }
}

TEST(OwnToolsFolder, FollowsTheXdgDataHome) {
  EXPECT_EQ(own_tools_folder("/data", "/home/u"), fs::path("/data/songcrate/bin"));
  EXPECT_EQ(own_tools_folder("", "/home/u"), fs::path("/home/u/.local/share/songcrate/bin"));
  EXPECT_EQ(own_tools_folder("relative", "/home/u"), fs::path("/home/u/.local/share/songcrate/bin"));
  EXPECT_EQ(own_tools_folder("", ""), fs::path());
}

}  // namespace
}  // namespace songcrate

// Console runs of the real executable: the exact transcript of the dialogue around the stages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pack/naming.h"
#include "platform/process.h"
#include "support/console_run.h"
#include "support/fixture_server.h"
#include "support/windows_exe.h"

namespace songcrate {
namespace {

using test::read_file;
using test::run_songcrate;
using test::run_songcrate_checked;
using test::run_under_wine;
using test::wine_user_profile;
using test::TempDir;

using test::exit_prompt;
using test::name_prompt;
using test::rule;

const std::string opening = test::welcome +
                            "\nChecking dependencies...\n"
                            "All dependencies found\n"
                            "Checking for ffmpeg...\n"
                            "ffmpeg found\n";
const std::string empty_name = "ERROR: Playlist name cannot be empty\n\n";

std::filesystem::path mods_of(const TempDir& home) { return test::native_mods_in(home.path); }

// An archive without entries is the bare 22-byte end record.
const std::string empty_zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');

// The part of a run after the name is settled, for a run without an address; `game_line` says where the
// pack goes.
std::string no_url_run(const std::string& game_line, const std::string& name, const std::string& final_name,
                       const std::string& versioned = "") {
  return "\nCreating songcrate: " + name + "\n" + game_line + "\n" + versioned +
         "Songcrate structure created: " + final_name + "\n\n" + "Enter YouTube Music playlist URL: " +
         "\nNo URL provided\n" + "Creating ZIP archive...\n" +
         "Created: " + final_name + "_Songcrate.zip (0.00 MB)\n\n" + exit_prompt;
}

TEST(DriverTranscript, NameCleaningLoop) {
  struct Case {
    std::string input;       // lines typed at the name prompt, up to the accepted one
    std::string name_lines;  // what the name loop prints
    std::string name;
  };
  const Case cases[] = {
      {" \t \nMy Mix: Summer/Road\n",
       name_prompt + empty_name + name_prompt + "Cleaned name: My Mix SummerRoad\n", "My Mix SummerRoad"},
      {"...\nit's.mine\n",
       name_prompt + "Cleaned name: \n" + empty_name + name_prompt + "Cleaned name: it'smine\n", "it'smine"},
      {"  Plain Name\xC2\xA0\n", name_prompt, "Plain Name"},
      // Typed on Windows or piped from a file written there: the CR is not part of the name.
      {"Road Trip\r\n", name_prompt, "Road Trip"},
      // Control characters would reach the console and the folder name; a NUL would cut the path short.
      {std::string("Mi\x1B[2Jx\a\0Cut\n", 13), name_prompt + "Cleaned name: Mi[2JxCut\n", "Mi[2JxCut"},
      {"C1\xC2\x9B" "2J \xE2\x80\xAEgnp\xE2\x81\xA9\n", name_prompt + "Cleaned name: C12J gnp\n", "C12J gnp"},
      // Typed in Latin-1 (LANG=C): yt-dlp would report the folder without the stray byte.
      {"Caf\xE9 Mix\n", name_prompt + "Cleaned name: Caf\xEF\xBF\xBD Mix\n", "Caf\xEF\xBF\xBD Mix"},
      // The longest name whose archive, with a version up to _v999, still fits in 255 bytes.
      {std::string(237, 'x') + "\n" + std::string(236, 'y') + "\n",
       name_prompt + "ERROR: Playlist name too long: its archive name must fit in 255 bytes\n\n" + name_prompt,
       std::string(236, 'y')},
  };
  for (const auto& c : cases) {
    TempDir home;
    auto run = run_songcrate_checked(home.path, "\n" + c.input + "\n\n");
    EXPECT_EQ(run.output, opening + c.name_lines + no_url_run(test::native_game_line(home.path), c.name, c.name))
        << c.input;
    EXPECT_EQ(run.exit_code, 0);
    auto mods = mods_of(home);
    EXPECT_TRUE(std::filesystem::is_regular_file(mods / (c.name + "_Songcrate.zip"))) << c.input;
    EXPECT_FALSE(std::filesystem::exists(mods / (c.name + "_Songcrate"))) << c.input;
  }
}

TEST(DriverTranscript, EmptyAddressArchivesEmptyPackUnderVersionedName) {
  TempDir home;
  auto mods = mods_of(home);
  std::filesystem::create_directories(mods / "Mix_Songcrate");
  std::filesystem::create_directories(mods / "Mix_v1_Songcrate");
  auto run = run_songcrate_checked(home.path, "\nMix\n\n\n");
  EXPECT_EQ(run.output,
            opening + name_prompt +
                no_url_run(test::native_game_line(home.path), "Mix", "Mix_v2", "Using versioned name: Mix_v2\n"));
  EXPECT_EQ(read_file(mods / "Mix_v2_Songcrate.zip"), empty_zip);
  EXPECT_FALSE(std::filesystem::exists(mods / "Mix_v2_Songcrate"));
  EXPECT_TRUE(std::filesystem::exists(mods / "Mix_v1_Songcrate"));
}

TEST(DriverTranscript, EmptyAddressKeepsAnEarlierArchive) {
  TempDir home;
  auto mods = mods_of(home);
  std::filesystem::create_directories(mods);
  const std::string earlier = "yesterday's full pack";
  test::write_file(mods / "Mix_Songcrate.zip", earlier);
  for (const std::string input : {"\nMix\n\n\n", "\nMix\n"}) {  // Enter, then end of input
    auto run = run_songcrate_checked(home.path, input);
    EXPECT_EQ(run.output, opening + name_prompt + "\nCreating songcrate: Mix\n" + test::native_game_line(home.path) +
                              "\nSongcrate structure created: Mix\n\n" +
                              "Enter YouTube Music playlist URL: \nNo URL provided\nKept the existing Mix_Songcrate.zip\n" +
                              exit_prompt);
    EXPECT_EQ(read_file(mods / "Mix_Songcrate.zip"), earlier);
    EXPECT_EQ(test::names_in(mods), std::vector<std::string>{"Mix_Songcrate.zip"});
  }
}

// The run says where the pack goes when it is not the usual folder, and the earlier pack, the name's
// versions and the archive all come from that folder.
TEST(DriverTranscript, ThePackGoesToTheGameFolderFound) {
  struct Case {
    std::string name;
    std::string data_home;  // XDG_DATA_HOME below the scratch folder; the home's own when empty
    std::string override;   // SONGCRATE_MODS_FOLDER below the scratch folder
    std::string made;       // a folder made below the scratch folder before the run
    std::string mods;       // where the pack goes, below the scratch folder
    std::string line;       // with «mods» for the mods folder
    bool earlier_packs;     // the mods folder holds a pack of the name and an archive of its first version
  };
  const std::string proton = "home/.steam/steam/steamapps/compatdata/284160/pfx/drive_c/users/steamuser/AppData/"
                             "Local/BeamNG/BeamNG.drive";
  const Case cases[] = {
      {"SONGCRATE_MODS_FOLDER", "", "packs", "", "packs", "Game folder: «mods» (SONGCRATE_MODS_FOLDER)\n", true},
      {"Steam Proton", "empty", "", proton + "/current", proton + "/current/mods",
       "Game folder: «mods» (Steam Proton)\n", true},
      {"no user folder of the game", "empty", "", "", "empty/BeamNG/BeamNG.drive/current/mods",
       "WARNING: BeamNG.drive's user folder was not found; the pack goes to «mods». Start the game once if it "
       "does not show the pack.\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir scratch;
    const auto home = scratch.path / "home";
    const auto mods = scratch.path / c.mods;
    if (!c.made.empty()) std::filesystem::create_directories(scratch.path / c.made);
    if (c.earlier_packs) {
      std::filesystem::create_directories(mods / "Mix_Songcrate");
      test::write_file(mods / "Mix_v1_Songcrate.zip", "an earlier pack");
    }
    std::vector<std::pair<std::string, std::string>> environment;
    if (!c.data_home.empty()) environment.emplace_back("XDG_DATA_HOME", (scratch.path / c.data_home).string());
    if (!c.override.empty()) environment.emplace_back("SONGCRATE_MODS_FOLDER", (scratch.path / c.override).string());
    std::string line = c.line;
    line.replace(line.find("«mods»"), std::string("«mods»").size(), mods.string());
    auto run = run_songcrate_checked(home, "\nMix\n\n\n", environment);
    if (c.earlier_packs) {
      EXPECT_EQ(run.output, opening + name_prompt + "\nCreating songcrate: Mix\n" + line +
                                "\nUsing versioned name: Mix_v1\nSongcrate structure created: Mix_v1\n\n" +
                                "Enter YouTube Music playlist URL: \nNo URL provided\n" +
                                "Kept the existing Mix_v1_Songcrate.zip\n" + exit_prompt);
      EXPECT_EQ(read_file(mods / "Mix_v1_Songcrate.zip"), "an earlier pack");
    } else {
      EXPECT_EQ(run.output, opening + name_prompt + no_url_run(line, "Mix", "Mix"));
      EXPECT_EQ(read_file(mods / "Mix_Songcrate.zip"), empty_zip);
    }
    EXPECT_EQ(test::names_in(test::native_mods_in(home).parent_path()), std::vector<std::string>{});
  }
}

TEST(DriverTranscript, EndOfInputAtNamePromptEndsCleanly) {
  for (const std::string input : {"", "\n", "\n \n"}) {
    TempDir home;
    auto run = run_songcrate_checked(home.path, input);
    std::string loop = input == "\n \n" ? name_prompt + empty_name : "";
    EXPECT_EQ(run.output, opening + loop + name_prompt + "\n") << input.size();
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_FALSE(std::filesystem::exists(mods_of(home)));
  }
}

TEST(DriverTranscript, EndOfInputAfterNameReadsAsEmptyLines) {
  TempDir home;
  auto run = run_songcrate_checked(home.path, "\nMix\n");
  EXPECT_EQ(run.output, opening + name_prompt + no_url_run(test::native_game_line(home.path), "Mix", "Mix"));
  EXPECT_TRUE(std::filesystem::exists(mods_of(home) / "Mix_Songcrate.zip"));
}

TEST(DriverTranscript, FolderThatCannotBeCreatedEndsInTheGuard) {
  TempDir home;
  // A plain file where a folder above the mods folder belongs.
  test::write_file(mods_of(home).parent_path(), "not a folder");
  auto run = run_songcrate_checked(home.path, "\nMix\n\n");
  const std::string expected_start =
      opening + name_prompt + "\nCreating songcrate: Mix\n" + test::native_game_line(home.path) + "\n" +
      "ERROR: Could not create folder " +
      mods_of(home).string() + ": ";
  ASSERT_EQ(run.output.substr(0, expected_start.size()), expected_start);
  EXPECT_NE(run.output.find("Not a directory\n" + exit_prompt), std::string::npos) << run.output;
  EXPECT_EQ(run.output.substr(run.output.size() - exit_prompt.size()), exit_prompt);
  EXPECT_EQ(run.exit_code, 0);
}

// The cross-built Windows executable, run as a Windows user runs it: its own user profile, input piped, a
// name that only survives when every path is made from UTF-8 text explicitly.
TEST(DriverTranscript, WindowsExecutableUnderWine) {
#ifndef SONGCRATE_WINDOWS_EXE
  GTEST_SKIP() << "no Windows executable configured (SONGCRATE_WINDOWS_EXE)";
#else
  TempDir scratch;
  const auto wine_prefix = scratch.path / "wine";
  // The outside programs are the build's Windows stand-ins: a current yt-dlp and ffmpeg, and winget.
  const auto fixture = scratch.path / "standins.json";
  test::write_file(fixture, "{\"yt-dlp-version\": \"2099.01.01\"}");
  const auto standins = std::filesystem::path(SONGCRATE_WINDOWS_EXE).parent_path() / "standins";
  const std::string name = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
  auto run = run_under_wine(wine_prefix, SONGCRATE_WINDOWS_EXE, "\n" + name + "\n\n\n",
                            test::standin_environment(standins, fixture));
  const auto profile = wine_user_profile(wine_prefix);
  ASSERT_FALSE(profile.empty());
  // A fresh prefix holds no game: the pack goes to the default folder, which the game will read once started.
  EXPECT_EQ(run.output, test::with_crlf(test::welcome + test::checks_installing("DenoLand.Deno") + name_prompt +
                                        no_url_run(test::no_game_line_under_wine(profile), name, name)));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(test::windows_mods_in(profile) / (name + "_Songcrate.zip")), empty_zip);
  EXPECT_FALSE(std::filesystem::exists(test::windows_mods_in(profile) / (name + "_Songcrate")));
#endif
}

// A user folder moved in the game's launcher, which records it in the registry: the pack goes there, and
// the run says so.
TEST(DriverTranscript, TheLaunchersFolderUnderWine) {
#ifndef SONGCRATE_WINDOWS_EXE
  GTEST_SKIP() << "no Windows executable configured (SONGCRATE_WINDOWS_EXE)";
#else
  TempDir scratch;
  const auto wine_prefix = scratch.path / "wine";
  ASSERT_EQ(test::set_wine_registry_text(wine_prefix, "HKCU\\SOFTWARE\\BeamNG\\BeamNG.drive", "userpath_override",
                                         "C:\\Games\\BeamNG User"),
            0);
  const auto user_folder = wine_prefix / "drive_c" / "Games" / "BeamNG User";
  std::filesystem::create_directories(user_folder / "current");
  const auto fixture = scratch.path / "standins.json";
  test::write_file(fixture, "{\"yt-dlp-version\": \"2099.01.01\"}");
  const auto standins = std::filesystem::path(SONGCRATE_WINDOWS_EXE).parent_path() / "standins";
  const std::string name = "Moved Mix";
  auto run = run_under_wine(wine_prefix, SONGCRATE_WINDOWS_EXE, "\n" + name + "\n\n\n",
                            test::standin_environment(standins, fixture));
  const std::string line = "Game folder: C:\\Games\\BeamNG User\\current\\mods (set in the game's launcher)\n";
  EXPECT_EQ(run.output, test::with_crlf(test::welcome + test::checks_installing("DenoLand.Deno") + name_prompt +
                                        no_url_run(line, name, name)));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(user_folder / "current" / "mods" / (name + "_Songcrate.zip")), empty_zip);
  EXPECT_FALSE(std::filesystem::exists(test::windows_mods_in(wine_user_profile(wine_prefix))));
#endif
}

#ifdef SONGCRATE_WINDOWS_RELEASE_ZIP
// The value of the string `key` in a Windows executable's version resource: the key in UTF-16, its padding,
// then the value in UTF-16 (ASCII text here); empty when there is no such string.
std::string version_resource_string(const std::string& exe, const std::string& key) {
  std::string pattern;
  for (char c : key) pattern += {c, '\0'};
  pattern += std::string(2, '\0');
  std::size_t at = exe.find(pattern);
  if (at == std::string::npos) return "";
  at += pattern.size();
  while (at + 1 < exe.size() && exe[at] == '\0' && exe[at + 1] == '\0') at += 2;
  std::string value;
  for (; at + 1 < exe.size() && (exe[at] != '\0' || exe[at + 1] != '\0'); at += 2) value += exe[at];
  return value;
}
#endif

// The release as a user gets it: the ZIP unpacked into a fresh folder holds exactly the stripped program,
// which tells Windows what it is, and two texts with Windows line ends; the unpacked program runs as the
// build's own does.
TEST(DriverTranscript, WindowsReleaseArchiveUnderWine) {
#if !defined(SONGCRATE_WINDOWS_RELEASE_ZIP) || !defined(SONGCRATE_WINDOWS_EXE)
  GTEST_SKIP() << "no release ZIP or Windows executable configured (SONGCRATE_WINDOWS_RELEASE_ZIP)";
#else
  namespace fs = std::filesystem;
  TempDir scratch;
  const fs::path unpacked = scratch.path / "Songcrate";
  fs::create_directories(unpacked);
  ProcessOptions with_errors;
  with_errors.capture_stderr = true;
  const ProcessResult unzip =
      run_process("unzip", {"-q", SONGCRATE_WINDOWS_RELEASE_ZIP, "-d", unpacked.string()}, with_errors);
  ASSERT_TRUE(unzip.succeeded()) << unzip.err;
  EXPECT_EQ(test::names_in(unpacked),
            (std::vector<std::string>{"README.txt", "THIRD-PARTY-NOTICES.txt", "songcrate.exe"}));
  for (const char* text : {"README.txt", "THIRD-PARTY-NOTICES.txt"}) {
    const std::string content = read_file(unpacked / text);
    EXPECT_FALSE(content.empty()) << text;
    std::size_t bare = 0;
    for (std::size_t at = content.find('\n'); at != std::string::npos; at = content.find('\n', at + 1)) {
      if (at == 0 || content[at - 1] != '\r') ++bare;
    }
    EXPECT_EQ(bare, 0u) << text << ": line feeds without a carriage return";
  }

  const std::string exe = read_file(unpacked / "songcrate.exe");
  EXPECT_EQ(exe.find(".debug_info"), std::string::npos) << "the debug information belongs beside the ZIP";
  const std::pair<std::string, std::string> strings[] = {
      {"ProductName", "BeamNG Songcrate Creator"},
      {"FileDescription", "BeamNG Songcrate Creator"},
      {"ProductVersion", "1.0"},  // the banner's version
      {"FileVersion", "1.0"},
      {"OriginalFilename", "songcrate.exe"},
  };
  for (const auto& [key, value] : strings) EXPECT_EQ(version_resource_string(exe, key), value) << key;

  const auto fixture = scratch.path / "standins.json";
  test::write_file(fixture, "{\"yt-dlp-version\": \"2099.01.01\"}");
  const auto standins = fs::path(SONGCRATE_WINDOWS_EXE).parent_path() / "standins";
  const std::string name = "Release Mix";
  auto run = run_under_wine(scratch.path / "wine", unpacked / "songcrate.exe", "\n" + name + "\n\n\n",
                            test::standin_environment(standins, fixture));
  const auto profile = wine_user_profile(scratch.path / "wine");
  ASSERT_FALSE(profile.empty());
  EXPECT_EQ(run.output, test::with_crlf(test::welcome + test::checks_installing("DenoLand.Deno") + name_prompt +
                                        no_url_run(test::no_game_line_under_wine(profile), name, name)));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(test::windows_mods_in(profile) / (name + "_Songcrate.zip")), empty_zip);
#endif
}

// Started by a double-click, the program writes to a console window: here wine's console, drawn on a
// terminal, with the name typed at the prompt. The program's own lines show every letter of it, up to the
// completion block of a playlist of one song.
TEST(DriverTranscript, WindowsExecutableInATerminalUnderWine) {
#ifndef SONGCRATE_WINDOWS_EXE
  GTEST_SKIP() << "no Windows executable configured (SONGCRATE_WINDOWS_EXE)";
#else
  TempDir scratch;
  const auto fixture = scratch.path / "standins.json";
  const std::string playlist = "https://music.youtube.com/playlist?list=PLterminal";
  test::write_file(fixture, nlohmann::json{{"yt-dlp-version", "2099.01.01"},
                                           {"playlists", {{playlist, {{"_type", "playlist"},
                                                                      {"id", "PLterminal"},
                                                                      {"title", "Terminal Mix"},
                                                                      {"entries", {{{"id", "t1"}, {"title", "Song"}}}}}}}},
                                           {"videos", {{"t1", {{"title", "Song"}}}}}}
                                .dump());
  const auto standins = std::filesystem::path(SONGCRATE_WINDOWS_EXE).parent_path() / "standins";
  const std::string name = "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC";
  const auto run = test::run_under_wine_in_terminal(
      scratch.path / "wine", SONGCRATE_WINDOWS_EXE,
      {{"Press Enter to continue...", "\r"},
       {"Enter playlist name:", name + "\r"},
       {"Enter YouTube Music playlist URL:", playlist + "\r"},
       {"Press Enter to exit...", "\r"}},
      test::standin_environment(standins, fixture));
  const auto lines = test::terminal_lines(run.output);
  std::string drawn;
  for (const auto& line : lines) drawn += line + "\n";
  const auto shown = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(shown("Creating songcrate: " + name)) << drawn;
  EXPECT_TRUE(shown("Name: " + name)) << drawn;
  EXPECT_EQ(run.exit_code, 0);
#endif
}

// A Windows user without ffmpeg: the program fetches the pinned build archive over HTTPS (Windows' own TLS),
// checks its SHA-256 with Windows' own cryptography and puts ffmpeg.exe beside itself.
TEST(DriverTranscript, WindowsExecutableFetchesFfmpegUnderWine) {
#ifndef SONGCRATE_WINDOWS_EXE
  GTEST_SKIP() << "no Windows executable configured (SONGCRATE_WINDOWS_EXE)";
#else
  namespace fs = std::filesystem;
  TempDir scratch;
  const fs::path windows_build = fs::path(SONGCRATE_WINDOWS_EXE).parent_path();
  // A folder of the program's own, which receives ffmpeg.exe, and stand-ins for all but ffmpeg.
  const fs::path app = scratch.path / "app";
  const fs::path tools = scratch.path / "tools";
  fs::create_directories(app);
  fs::create_directories(tools);
  fs::copy_file(windows_build / "songcrate.exe", app / "songcrate.exe");
  for (const char* program : {"yt-dlp.exe", "winget.exe"}) fs::copy_file(windows_build / "standins" / program, tools / program);
  const fs::path fixture = scratch.path / "standins.json";
  test::write_file(fixture, "{\"yt-dlp-version\": \"2099.01.01\"}");
  const fs::path support = fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support";
  test::write_file(scratch.path / "www" / "ffmpeg" / "ffmpeg-essentials.zip", read_file(support / "ffmpeg-essentials.zip"));
  const test::FixtureServer server(scratch.path / "www", SONGCRATE_TEST_HTTP_PORT + 1, support / "self_signed.pem");

  const std::string name = "No Ffmpeg";
  auto environment = test::standin_environment(tools, fixture);
  environment.emplace_back(ffmpeg_url_variable, "https://localhost:" + std::to_string(SONGCRATE_TEST_HTTP_PORT + 1) +
                                                    "/ffmpeg/ffmpeg-essentials.zip");
  environment.emplace_back(ffmpeg_sha256_variable, "f0ec4e5da1be237eb4186e02c3d610f100481c0e96ce8ff9d4e11723e0b55eda");
  auto run = run_under_wine(scratch.path / "wine", app / "songcrate.exe", "\n" + name + "\n\n\n", environment);
  // The archive is small enough to arrive in one piece or a few: the progress writes are checked for form.
  const std::regex progress(R"(\rDownloading: ([0-9]+)% \(0MB / 0MB\))");
  std::vector<int> percents;
  for (std::sregex_iterator it(run.output.begin(), run.output.end(), progress), end; it != end; ++it)
    percents.push_back(std::stoi((*it)[1]));
  ASSERT_FALSE(percents.empty()) << run.output;
  EXPECT_EQ(percents.back(), 100);
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(std::regex_replace(run.output, progress, ""),
            test::with_crlf(test::welcome +
                            "\nChecking dependencies...\nInstalling required packages...\n"
                            "Installing DenoLand.Deno... Done\n\nChecking for ffmpeg...\n"
                            "ffmpeg not found - downloading automatically...\n\nDownloading ffmpeg...\n"
                            "Downloading from localhost...\n\nExtracting ffmpeg.exe...\n"
                            "ffmpeg downloaded successfully\n" +
                            name_prompt +
                            no_url_run(test::no_game_line_under_wine(wine_user_profile(scratch.path / "wine")), name,
                                       name)));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_file(app / "ffmpeg.exe"), "stand-in ffmpeg.exe\r\n");
  EXPECT_EQ(test::names_in(app), (std::vector<std::string>{"ffmpeg.exe", "songcrate.exe", "songcrate.lock"}));
#endif
}

}  // namespace
}  // namespace songcrate

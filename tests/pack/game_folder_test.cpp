#include "pack/game_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/text.h"
#include "pack/naming.h"
#include "support/files.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

using test::TempDir;

// "{root}" in a text stands for the fake tree's folder; a VDF file holds it with its backslashes escaped.
std::string with_root(std::string text, const fs::path& root, bool vdf = false) {
  std::string root_text = path_utf8(root);
  if (vdf) {
    std::string escaped;
    for (char c : root_text) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
    root_text = escaped;
  }
  for (auto at = text.find("{root}"); at != std::string::npos; at = text.find("{root}", at + root_text.size()))
    text.replace(at, 6, root_text);
  return text;
}

// Where the game's folders sit in a fake home.
const std::string win_current = "home/AppData/Local/BeamNG/BeamNG.drive";
const std::string win_versioned = "home/AppData/Local/BeamNG.drive";
const std::string native = "home/.local/share/BeamNG/BeamNG.drive";
const std::string proton_local = "steamapps/compatdata/284160/pfx/drive_c/users/steamuser/AppData/Local";
const std::string startup_ini = "steamapps/common/BeamNG.drive/startup.ini";
const std::string proton_prefix = "home/.steam/steam/steamapps/compatdata/284160/pfx";

// A file text starting with this is written in UTF-16 (little-endian, with its byte-order mark), as Windows
// programs write settings files; one starting with "{bom}" in UTF-8 with a byte-order mark.
const std::string utf16_mark = "{utf16}";
const std::string bom_mark = "{bom}";

std::string as_written(const std::string& text) {
  if (text.starts_with(bom_mark)) return "\xEF\xBB\xBF" + text.substr(bom_mark.size());
  if (!text.starts_with(utf16_mark)) return text;
  std::string bytes = "\xFF\xFE";
  for (const char c : text.substr(utf16_mark.size())) bytes += std::string{c, '\0'};
  return bytes;
}

TEST(FindModsFolder, FollowsTheGamesRulesOverFakeTrees) {
  struct Case {
    std::string name;
    bool windows;
    std::vector<std::string> folders;                         // made below the tree
    std::vector<std::pair<std::string, std::string>> files;  // path below the tree, text
    std::string mods_override;                               // SONGCRATE_MODS_FOLDER
    std::string xdg_data_home;
    std::string userpath_override;  // the launcher's registry value
    std::string steam_path;         // Steam's registry value
    std::string expected;           // below the tree
    GameFolderReason reason;
    std::string version;
  };
  const Case cases[] = {
      {"the variable names the folder outright", false, {native + "/current"}, {}, "{root}/elsewhere", "", "", "",
       "elsewhere", GameFolderReason::mods_variable, ""},
      {"the variable on Windows too", true, {win_current + "/current"}, {}, "{root}/elsewhere", "", "{root}/D", "",
       "elsewhere", GameFolderReason::mods_variable, ""},
      {"a relative variable is taken from the current folder", false, {native + "/current"}, {}, "relmods/../mods",
       "", "", "", "cwd/mods", GameFolderReason::mods_variable_relative, ""},
      {"a variable of blanks is not set", false, {native + "/current"}, {}, "   ", "", "", "",
       native + "/current/mods", GameFolderReason::native_linux, ""},

      // Windows.
      {"the launcher's folder comes first", true, {"D/BeamNG/current", win_current + "/current", "Steam"},
       {{"Steam/" + startup_ini, "UserPath = {root}/E\n"}}, "", "", "{root}/D/BeamNG", "{root}/Steam",
       "D/BeamNG/current/mods", GameFolderReason::launcher, ""},
      {"the launcher's folder holding versions only", true, {"D/BeamNG/0.35/mods", "D/BeamNG/0.36/mods"}, {}, "",
       "", "{root}/D/BeamNG", "", "D/BeamNG/0.36/mods", GameFolderReason::launcher, "0.36"},
      {"a launcher's folder that is gone is passed over", true, {win_current + "/current"}, {}, "", "",
       "{root}/gone", "", win_current + "/current/mods", GameFolderReason::windows_default, ""},
      {"startup.ini of the Steam install", true, {"Steam", "E/current"},
       {{"Steam/" + startup_ini, "[general]\nUserPath = \"{root}/E\"\n"}}, "", "", "", "{root}/Steam",
       "E/current/mods", GameFolderReason::startup_ini, ""},
      {"startup.ini in a library libraryfolders.vdf lists", true, {"Steam", "E/current"},
       {{"Steam/steamapps/libraryfolders.vdf",
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n"
         "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"{root}/Library\"\n\t}\n}\n"},
        {"Library/" + startup_ini, "UserPath={root}/E\n"}},
       "", "", "", "{root}/Steam", "E/current/mods", GameFolderReason::startup_ini, ""},
      {"startup.ini without UserPath", true, {"Steam", win_current + "/current"},
       {{"Steam/" + startup_ini, "[general]\nSomething = 1\n"}}, "", "", "", "{root}/Steam",
       win_current + "/current/mods", GameFolderReason::windows_default, ""},
      {"startup.ini naming a folder that is gone", true, {"Steam", win_current + "/current"},
       {{"Steam/" + startup_ini, "UserPath = {root}/gone\n"}}, "", "", "", "{root}/Steam",
       win_current + "/current/mods", GameFolderReason::windows_default, ""},
      {"the default of current versions", true, {win_current + "/current", win_versioned + "/0.36/mods"}, {}, "",
       "", "", "", win_current + "/current/mods", GameFolderReason::windows_default, ""},
      {"the default of 0.22 to 0.36, by number", true,
       {win_versioned + "/0.4/mods", win_versioned + "/0.36/mods", win_versioned + "/0.37", win_versioned + "/x"},
       {}, "", "", "", "", win_versioned + "/0.36/mods", GameFolderReason::game_version, "0.36"},
      {"version.txt names a version without mods", true, {win_versioned + "/0.35/mods", win_versioned + "/0.36"},
       {{win_versioned + "/version.txt", "0.36.4.0\r\n"}}, "", "", "", "", win_versioned + "/0.36/mods",
       GameFolderReason::game_version, "0.36"},
      {"version.txt with a byte-order mark", true, {win_versioned + "/0.35/mods", win_versioned + "/0.36"},
       {{win_versioned + "/version.txt", bom_mark + "0.36.4.0\r\n"}}, "", "", "", "", win_versioned + "/0.36/mods",
       GameFolderReason::game_version, "0.36"},
      {"version.txt in UTF-16", true, {win_versioned + "/0.35/mods", win_versioned + "/0.36"},
       {{win_versioned + "/version.txt", utf16_mark + "0.36.4.0\r\n"}}, "", "", "", "", win_versioned + "/0.36/mods",
       GameFolderReason::game_version, "0.36"},
      {"startup.ini in UTF-16", true, {"Steam", "E/current", win_current + "/current"},
       {{"Steam/" + startup_ini, utf16_mark + "[filesystem]\r\nUserPath = {root}/E\r\n"}}, "", "", "", "{root}/Steam",
       "E/current/mods", GameFolderReason::startup_ini, ""},
      {"startup.ini with a byte-order mark", true, {"Steam", "E/current", win_current + "/current"},
       {{"Steam/" + startup_ini, bom_mark + "UserPath = {root}/E\r\n"}}, "", "", "", "{root}/Steam",
       "E/current/mods", GameFolderReason::startup_ini, ""},
      {"a bare folder of the older name is no game's", true, {win_versioned + "/settings"}, {}, "", "", "", "",
       win_current + "/current/mods", GameFolderReason::not_found, ""},
      {"no game on Windows", true, {}, {}, "", "", "", "", win_current + "/current/mods",
       GameFolderReason::not_found, ""},

      // Linux.
      {"the native game, current before versions and before Proton", false,
       {native + "/current", native + "/0.36/mods", "home/.steam/steam/" + proton_local + "/BeamNG/BeamNG.drive"}, {},
       "", "", "", "", native + "/current/mods", GameFolderReason::native_linux, ""},
      {"the native game below XDG_DATA_HOME", false, {native + "/current", "data/BeamNG/BeamNG.drive/current"}, {},
       "", "{root}/data", "", "", "data/BeamNG/BeamNG.drive/current/mods", GameFolderReason::native_linux, ""},
      {"Windows rules do not apply on Linux", false, {"D/BeamNG/current"}, {}, "", "", "{root}/D/BeamNG", "",
       native + "/current/mods", GameFolderReason::not_found, ""},
      {"Proton in ~/.steam/steam", false, {"home/.steam/steam/" + proton_local + "/BeamNG/BeamNG.drive/current"}, {},
       "", "", "", "", "home/.steam/steam/" + proton_local + "/BeamNG/BeamNG.drive/current/mods",
       GameFolderReason::proton, ""},
      {"Proton in ~/.local/share/Steam", false,
       {"home/.local/share/Steam/" + proton_local + "/BeamNG/BeamNG.drive/current"}, {}, "", "", "", "",
       "home/.local/share/Steam/" + proton_local + "/BeamNG/BeamNG.drive/current/mods", GameFolderReason::proton,
       ""},
      {"Proton in a library libraryfolders.vdf lists", false,
       {"home/.local/share/Steam", "Games/" + proton_local + "/BeamNG/BeamNG.drive/current"},
       {{"home/.local/share/Steam/steamapps/libraryfolders.vdf",
         "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"{root}/home/.local/share/Steam\"\n\t}\n"
         "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"{root}/Games\"\n\t}\n}\n"}},
       "", "", "", "", "Games/" + proton_local + "/BeamNG/BeamNG.drive/current/mods", GameFolderReason::proton, ""},
      {"a Proton game's startup.ini, drive C in its prefix", false,
       {proton_prefix + "/drive_c/Games/BeamNG/current", proton_prefix + "/drive_c/users/steamuser/AppData/Local/BeamNG/BeamNG.drive/current"},
       {{"home/.steam/steam/" + startup_ini, utf16_mark + "UserPath = \"C:\\Games\\BeamNG\\\"\r\n"}}, "", "", "", "",
       proton_prefix + "/drive_c/Games/BeamNG/current/mods", GameFolderReason::proton_startup_ini, ""},
      {"a Proton game's startup.ini, another drive through dosdevices", false,
       {proton_prefix + "/dosdevices/d:/BeamNG/current"},
       {{"home/.steam/steam/" + startup_ini, "UserPath=d:/BeamNG\n"}}, "", "", "", "",
       proton_prefix + "/dosdevices/d:/BeamNG/current/mods", GameFolderReason::proton_startup_ini, ""},
      {"a Proton game's startup.ini naming a folder that is gone", false,
       {proton_prefix + "/drive_c/users/steamuser/AppData/Local/BeamNG/BeamNG.drive/current"},
       {{"home/.steam/steam/" + startup_ini, "UserPath = C:\\gone\n"}}, "", "", "", "",
       proton_prefix + "/drive_c/users/steamuser/AppData/Local/BeamNG/BeamNG.drive/current/mods",
       GameFolderReason::proton, ""},
      {"Proton with an older game", false, {"home/.steam/steam/" + proton_local + "/BeamNG.drive/0.36/mods"}, {}, "",
       "", "", "", "home/.steam/steam/" + proton_local + "/BeamNG.drive/0.36/mods", GameFolderReason::proton,
       "0.36"},
      {"no game on Linux", false, {}, {}, "", "", "", "", native + "/current/mods", GameFolderReason::not_found, ""},
      {"no game on Linux, XDG_DATA_HOME set", false, {}, {}, "", "{root}/data", "", "",
       "data/BeamNG/BeamNG.drive/current/mods", GameFolderReason::not_found, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef _WIN32
    // A Proton prefix's drive links ("dosdevices/d:") are names only a Linux file system can hold.
    bool linux_only = false;
    for (const std::string& folder : c.folders) linux_only = linux_only || folder.find(':') != std::string::npos;
    if (linux_only) continue;
#endif
    const TempDir tree;
    fs::create_directories(tree.path / "home");
    for (const std::string& folder : c.folders) fs::create_directories(tree.path / utf8_path(folder));
    for (const auto& [file, text] : c.files)
      test::write_file(tree.path / utf8_path(file), as_written(with_root(text, tree.path, file.ends_with(".vdf"))));
    GameFolderInputs inputs;
    inputs.windows = c.windows;
    inputs.home = tree.path / "home";
    if (c.windows) inputs.local_app_data = tree.path / "home" / "AppData" / "Local";
    inputs.mods_override = with_root(c.mods_override, tree.path);
    inputs.current_folder = tree.path / "cwd";
    inputs.xdg_data_home = with_root(c.xdg_data_home, tree.path);
    inputs.userpath_override = with_root(c.userpath_override, tree.path);
    inputs.steam_path = with_root(c.steam_path, tree.path);
    const ModsFolder found = find_mods_folder(inputs);
    EXPECT_EQ(found.folder, tree.path / utf8_path(c.expected));
    EXPECT_EQ(found.reason, c.reason);
    EXPECT_EQ(found.version, c.version);
  }
}

// Without a home folder there is nowhere to put the pack by default, so nothing relative is made up.
TEST(FindModsFolder, NoHomeGivesNoFolder) {
  for (const bool windows : {false, true}) {
    GameFolderInputs inputs;
    inputs.windows = windows;
    const ModsFolder found = find_mods_folder(inputs);
    EXPECT_TRUE(found.folder.empty()) << path_utf8(found.folder);
    EXPECT_EQ(found.reason, GameFolderReason::not_found);
    EXPECT_EQ(game_folder_line(found), "");
  }
}

TEST(GameFolderLine, SaysWhereAndWhy) {
  const fs::path mods = utf8_path("/games/mods");
  const std::string shown = path_utf8(mods);
  const std::pair<ModsFolder, std::string> cases[] = {
      {{mods, GameFolderReason::windows_default, ""}, ""},
      {{mods, GameFolderReason::launcher, ""}, "Game folder: " + shown + " (set in the game's launcher)"},
      {{mods, GameFolderReason::startup_ini, ""}, "Game folder: " + shown + " (startup.ini)"},
      {{mods, GameFolderReason::game_version, "0.36"}, "Game folder: " + shown + " (game version 0.36)"},
      {{mods, GameFolderReason::native_linux, ""}, "Game folder: " + shown + " (native Linux game)"},
      {{mods, GameFolderReason::proton, "0.36"}, "Game folder: " + shown + " (Steam Proton)"},
      {{mods, GameFolderReason::mods_variable, ""}, "Game folder: " + shown + " (SONGCRATE_MODS_FOLDER)"},
      {{mods, GameFolderReason::mods_variable_relative, ""},
       "Game folder: " + shown + " (SONGCRATE_MODS_FOLDER, relative to the folder the program started in)"},
      {{mods, GameFolderReason::proton_startup_ini, ""}, "Game folder: " + shown + " (Steam Proton, startup.ini)"},
      {{mods, GameFolderReason::not_found, ""},
       "WARNING: BeamNG.drive's user folder was not found; the pack goes to " + shown +
           ". Start the game once if it does not show the pack."},
  };
  for (const auto& [found, line] : cases) EXPECT_EQ(game_folder_line(found), line);
}

#ifndef _WIN32
// A Proton prefix left by a removed game may hold a mods folder that is a link to nothing: the failure
// says so, not just "File exists".
TEST(FindModsFolder, AModsFolderThatIsALinkToNothingIsNamedSo) {
  const TempDir tree;
  const fs::path current = tree.path / utf8_path(proton_prefix) / "drive_c/users/steamuser/AppData/Local/BeamNG/BeamNG.drive/current";
  fs::create_directories(current);
  fs::create_symlink(tree.path / "removed", current / "mods");
  GameFolderInputs inputs;
  inputs.home = tree.path / "home";
  const ModsFolder found = find_mods_folder(inputs);
  ASSERT_EQ(found.folder, current / "mods");
  for (const fs::path& mods : {found.folder, found.folder / "deeper"}) {
    const PackStructure structure = create_songcrate_structure("Mix", mods);
    EXPECT_FALSE(structure.ok);
    const std::string link = mods == found.folder ? "it" : path_utf8(found.folder);
    EXPECT_EQ(structure.error, "Could not create folder " + path_utf8(mods) + ": " + link + " is a link to " +
                                   path_utf8(tree.path / "removed") + ", which does not exist");
  }
}
#endif

TEST(SteamLibraryFolders, ReadsRealShapedFiles) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      // Steam's current layout: a block per library, the apps it holds nested inside.
      {"// written by Steam\n"
       "\"libraryfolders\"\n{\n"
       "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\t\t\"label\"\t\t\"\"\n"
       "\t\t\"contentid\"\t\t\"123\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"228980\"\t\t\"1234\"\n\t\t}\n\t}\n"
       "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t\t\"apps\"\n\t\t{\n"
       "\t\t\t\"284160\"\t\t\"40000000000\"\n\t\t}\n\t}\n}\n",
       {"C:\\Program Files (x86)\\Steam", "D:\\SteamLibrary"}},
      // Linux paths, and a comment between the blocks that names no library.
      {"\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"/home/me/.local/share/Steam\"\n\t}\n"
       "\t// \"1\" { \"path\" \"/not/this\" }\n"
       "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"/mnt/games/My \\\"Steam\\\"\"\n\t}\n}\n",
       {"/home/me/.local/share/Steam", "/mnt/games/My \"Steam\""}},
      // The older layout: numbered keys with the folder as their value beside other settings.
      {"\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1600000000\"\n"
       "\t\"ContentStatsID\"\t\t\"-1\"\n\t\"1\"\t\t\"E:\\\\Games\\\\Steam\"\n}\n",
       {"E:\\Games\\Steam"}},
      {"", {}},
      {"not a vdf at all {", {}},
  };
  for (const auto& [text, libraries] : cases) EXPECT_EQ(steam_library_folders(text), libraries) << text;
}

TEST(StartupIniUserPath, ReadsTheSetting) {
  const std::pair<std::string, std::string> cases[] = {
      {"[general]\nUserPath = D:\\BeamNG\\\n", "D:\\BeamNG\\"},
      {"userpath=\"E:\\My Games\\BeamNG\"\r\n", "E:\\My Games\\BeamNG"},
      {"; UserPath = C:\\old\nUserPath = C:\\new\n", "C:\\new"},
      {"[general]\nUserPathOld = C:\\x\n", ""},
      {"[general]\nUserPath =\n", ""},
      {"", ""},
  };
  for (const auto& [text, path] : cases) EXPECT_EQ(startup_ini_user_path(text), path) << text;
}

}  // namespace
}  // namespace songcrate

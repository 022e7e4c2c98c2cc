// Which mods folder the game loads packs from, found as the game itself finds its user folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace songcrate {

// The game's Steam app id: its Proton prefix is named after it.
inline constexpr std::string_view game_steam_app_id = "284160";

// The variable naming the mods folder outright, before any rule of the game's.
inline constexpr std::string_view mods_folder_variable = "SONGCRATE_MODS_FOLDER";

// What the rules look at: the machine's folders, environment and registry values, passed in so that a fake
// folder tree stands in for the machine. An empty text is a value that is not set.
struct GameFolderInputs {
  bool windows = false;                  // the game's Windows rules, else its Linux ones
  std::filesystem::path home;            // empty when the platform names no home folder
  std::filesystem::path local_app_data;  // %LOCALAPPDATA% (Windows)
  std::string mods_override;             // SONGCRATE_MODS_FOLDER; only blanks count as not set
  std::filesystem::path current_folder;  // where a relative SONGCRATE_MODS_FOLDER is taken from
  std::string xdg_data_home;             // XDG_DATA_HOME (Linux)
  std::string userpath_override;         // the folder chosen in the game's launcher (Windows registry)
  std::string steam_path;                // Steam's own folder (Windows registry)
};

// Why the pack goes where it goes; `windows_default` and `not_found` are the platform's default folders.
enum class GameFolderReason {
  windows_default,
  launcher,
  startup_ini,
  game_version,
  native_linux,
  proton,
  proton_startup_ini,  // the UserPath of a Proton game's startup.ini, in its prefix
  mods_variable,
  mods_variable_relative,  // a relative SONGCRATE_MODS_FOLDER, taken from the current folder
  not_found,
};

struct ModsFolder {
  std::filesystem::path folder;  // empty only when no home folder is known
  GameFolderReason reason = GameFolderReason::not_found;
  std::string version;  // the versioned folder taken from the default of 0.22 to 0.36, for the console
};

// This machine's inputs: the environment, the home and application data folders, and the registry.
GameFolderInputs game_folder_inputs();

// The mods folder the game loads, by the first rule that finds a user folder of the game; when none does,
// the platform's default mods folder with the reason `not_found` (an empty folder without a home folder).
ModsFolder find_mods_folder(const GameFolderInputs& inputs);

// The console line saying where the pack goes and why; empty when it goes to the usual folder of an
// installed game, where nothing needs saying, or nowhere (no home folder).
std::string game_folder_line(const ModsFolder& mods);

// The library folders a Steam libraryfolders.vdf lists, in its order, escapes undone; none when the text
// holds none.
std::vector<std::string> steam_library_folders(std::string_view vdf_text);

// The UserPath setting of a game's startup.ini, trimmed and unquoted; empty when the text sets none.
std::string startup_ini_user_path(std::string_view ini_text);

}  // namespace songcrate

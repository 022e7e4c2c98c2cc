#include "pack/game_folder.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

#include "base/text.h"
#include "platform/environment.h"
#include "platform/file_tree.h"
#include "platform/home.h"
#include "platform/long_path.h"
#include "platform/registry.h"

namespace songcrate {

namespace {

namespace fs = std::filesystem;

// Where the game's launcher records a user folder chosen in it.
constexpr std::string_view game_registry_key = "SOFTWARE\\BeamNG\\BeamNG.drive";
constexpr std::string_view game_registry_value = "userpath_override";
constexpr std::string_view steam_registry_key = "Software\\Valve\\Steam";
constexpr std::string_view steam_registry_value = "SteamPath";

// The user folder's place below the local application data folder: current versions, then 0.22 to 0.36.
const fs::path current_user_folder_below_local = fs::path("BeamNG") / "BeamNG.drive";
const fs::path versioned_user_folder_below_local = "BeamNG.drive";

bool is_folder(const fs::path& folder) {
  std::error_code ec;
  return !folder.empty() && fs::is_directory(long_path(folder), ec);
}

// The whole file as UTF-8, read as the game writes it (with or without a byte-order mark, or in UTF-16);
// nothing when it cannot be read.
std::optional<std::string> read_text(const fs::path& file) {
  std::ifstream in(long_path(file), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return file_text_utf8(text.str());
}

// The numbers of a folder name such as "0.36" or "0.22.0.0"; nothing for any other name.
std::optional<std::vector<long>> version_numbers(const std::string& name) {
  std::vector<long> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = name.find('.', start);
    const std::string part = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.size() > 9 || part.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    numbers.push_back(std::stol(part));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (numbers.size() < 2) return std::nullopt;
  return numbers;
}

// version.txt names the full version ("0.36.4.0"); a versioned folder bears its first two numbers, or all
// four before 0.22.2.
bool matches_version_text(const std::string& folder_name, const std::string& version_text) {
  const std::string version = trim(version_text);
  return version == folder_name || version.starts_with(folder_name + ".");
}

struct DataFolder {
  fs::path folder;      // «user folder»/current or «user folder»/«version»
  std::string version;  // empty for current
};

// The folder of the game's data inside a user folder: "current" when it exists, else the highest versioned
// folder holding a mods folder or named by version.txt; «user folder»/current, where the game puts its data
// on its next start, when there is neither. Nothing when the user folder does not exist.
std::optional<DataFolder> data_folder(const fs::path& user_folder) {
  if (!is_folder(user_folder)) return std::nullopt;
  if (is_folder(user_folder / "current")) return DataFolder{user_folder / "current", ""};
  const std::string version_text = read_text(user_folder / "version.txt").value_or("");
  std::optional<std::vector<long>> best_numbers;
  std::string best;
  for (const fs::path& listed : names_in(user_folder).value_or(std::vector<fs::path>{})) {
    const std::string name = path_utf8(listed);
    const auto numbers = version_numbers(name);
    if (!numbers || !is_folder(user_folder / listed)) continue;
    if (!is_folder(user_folder / listed / "mods") && !matches_version_text(name, version_text)) continue;
    if (!best_numbers || *numbers > *best_numbers) {
      best_numbers = numbers;
      best = name;
    }
  }
  if (best.empty()) return DataFolder{user_folder / "current", ""};
  return DataFolder{user_folder / utf8_path(best), best};
}

ModsFolder mods_in(const DataFolder& data, GameFolderReason reason) {
  return {(data.folder / "mods").make_preferred(), reason, data.version};
}

// A setting's text without the blanks and the quotes around it.
std::string unquoted(std::string_view text) {
  std::string name = trim(text);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
  return name;
}

// A folder named in a registry value or a settings file, as the game would take it.
fs::path named_folder(const std::string& text) { return utf8_path(unquoted(text)); }

// Each Steam library: Steam's own folder first, then those its libraryfolders.vdf lists.
std::vector<fs::path> steam_libraries(const fs::path& steam) {
  std::vector<fs::path> libraries{steam};
  const std::string vdf = read_text(steam / "steamapps" / "libraryfolders.vdf").value_or("");
  for (const std::string& library : steam_library_folders(vdf)) libraries.push_back(utf8_path(library));
  return libraries;
}

std::optional<ModsFolder> windows_mods_folder(const GameFolderInputs& inputs) {
  if (!inputs.userpath_override.empty())
    if (auto data = data_folder(named_folder(inputs.userpath_override)))
      return mods_in(*data, GameFolderReason::launcher);
  if (!inputs.steam_path.empty()) {
    for (const fs::path& library : steam_libraries(named_folder(inputs.steam_path))) {
      const auto ini = read_text(library / "steamapps" / "common" / "BeamNG.drive" / "startup.ini");
      const std::string user_path = ini ? startup_ini_user_path(*ini) : "";
      if (user_path.empty()) continue;
      if (auto data = data_folder(named_folder(user_path))) return mods_in(*data, GameFolderReason::startup_ini);
    }
  }
  fs::path local = inputs.local_app_data;
  if (local.empty() && !inputs.home.empty()) local = inputs.home / "AppData" / "Local";
  if (local.empty()) return std::nullopt;
  if (auto data = data_folder(local / current_user_folder_below_local))
    return mods_in(*data, data->version.empty() ? GameFolderReason::windows_default : GameFolderReason::game_version);
  // The versioned layout only: a bare folder of that name is no game's.
  if (auto data = data_folder(local / versioned_user_folder_below_local); data && !data->version.empty())
    return mods_in(*data, GameFolderReason::game_version);
  return std::nullopt;
}

// A Windows path ("D:\BeamNG") as a game under Proton finds it in its prefix (the "pfx" folder): drive C in
// drive_c, any other drive through the prefix's dosdevices links; nothing for a path without a drive.
std::optional<fs::path> in_proton_prefix(const fs::path& prefix, const std::string& windows_path) {
  if (windows_path.size() < 2 || windows_path[1] != ':') return std::nullopt;
  const char drive = to_lower(windows_path.substr(0, 1))[0];
  if (drive < 'a' || drive > 'z') return std::nullopt;
  fs::path folder = drive == 'c' ? prefix / "drive_c" : prefix / "dosdevices" / std::string{drive, ':'};
  std::size_t start = 2;
  while (start < windows_path.size()) {
    const std::size_t end = std::min(windows_path.find_first_of("\\/", start), windows_path.size());
    if (end > start) folder /= utf8_path(windows_path.substr(start, end - start));
    start = end + 1;
  }
  return folder;
}

// ${XDG_DATA_HOME:-~/.local/share}; a relative XDG_DATA_HOME is ignored, as the XDG rules say.
fs::path linux_data_home(const GameFolderInputs& inputs) {
  const fs::path data_home = utf8_path(inputs.xdg_data_home);
  if (!inputs.xdg_data_home.empty() && data_home.is_absolute()) return data_home;
  if (inputs.home.empty()) return {};
  return inputs.home / ".local" / "share";
}

std::optional<ModsFolder> linux_mods_folder(const GameFolderInputs& inputs) {
  const fs::path data_home = linux_data_home(inputs);
  if (!data_home.empty())
    if (auto data = data_folder(data_home / current_user_folder_below_local))
      return mods_in(*data, GameFolderReason::native_linux);
  if (inputs.home.empty()) return std::nullopt;
  for (const fs::path& steam : {inputs.home / ".steam" / "steam", inputs.home / ".local" / "share" / "Steam"}) {
    for (const fs::path& library : steam_libraries(steam)) {
      const fs::path prefix = library / "steamapps" / "compatdata" / utf8_path(std::string(game_steam_app_id)) / "pfx";
      // As on Windows, the install's startup.ini comes before the default folder.
      const auto ini = read_text(library / "steamapps" / "common" / "BeamNG.drive" / "startup.ini");
      if (const std::string user_path = ini ? startup_ini_user_path(*ini) : ""; !user_path.empty() && is_folder(prefix))
        if (const auto folder = in_proton_prefix(prefix, user_path))
          if (auto data = data_folder(*folder)) return mods_in(*data, GameFolderReason::proton_startup_ini);
      const fs::path local = prefix / "drive_c" / "users" / "steamuser" / "AppData" / "Local";
      if (auto data = data_folder(local / current_user_folder_below_local))
        return mods_in(*data, GameFolderReason::proton);
      if (auto data = data_folder(local / versioned_user_folder_below_local); data && !data->version.empty())
        return mods_in(*data, GameFolderReason::proton);
    }
  }
  return std::nullopt;
}

// Where the game puts its user folder on its first start.
fs::path default_mods_folder(const GameFolderInputs& inputs) {
  fs::path base;
  if (inputs.windows) {
    base = inputs.local_app_data;
    if (base.empty() && !inputs.home.empty()) base = inputs.home / "AppData" / "Local";
  } else {
    base = linux_data_home(inputs);
  }
  if (base.empty()) return {};
  return (base / current_user_folder_below_local / "current" / "mods").make_preferred();
}

// The text of one quoted token of a VDF file, from just after its opening quote; `end` is set past the
// closing quote.
std::string quoted_token(std::string_view text, std::size_t start, std::size_t* end) {
  std::string token;
  std::size_t i = start;
  for (; i < text.size() && text[i] != '"'; ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      switch (text[i]) {
        case 'n': token += '\n'; break;
        case 't': token += '\t'; break;
        default: token += text[i]; break;
      }
    } else {
      token += text[i];
    }
  }
  *end = i + 1;
  return token;
}

bool all_digits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

GameFolderInputs game_folder_inputs() {
  GameFolderInputs inputs;
#ifdef _WIN32
  inputs.windows = true;
#endif
  inputs.home = home_folder();
  inputs.local_app_data = local_app_data_folder();
  inputs.mods_override = environment_variable(std::string(mods_folder_variable).c_str()).value_or("");
  std::error_code ec;
  inputs.current_folder = fs::current_path(ec);
  inputs.xdg_data_home = environment_variable("XDG_DATA_HOME").value_or("");
  inputs.userpath_override =
      user_registry_text(std::string(game_registry_key), std::string(game_registry_value)).value_or("");
  inputs.steam_path =
      user_registry_text(std::string(steam_registry_key), std::string(steam_registry_value)).value_or("");
  return inputs;
}

ModsFolder find_mods_folder(const GameFolderInputs& inputs) {
  if (!trim(inputs.mods_override).empty()) {
    const fs::path named = utf8_path(inputs.mods_override).make_preferred();
    // A relative folder would depend on where the program was started; it is taken from there once, and
    // the console line says so.
    if (!named.is_absolute() && !inputs.current_folder.empty())
      return {(inputs.current_folder / named).lexically_normal().make_preferred(),
              GameFolderReason::mods_variable_relative, ""};
    return {named, GameFolderReason::mods_variable, ""};
  }
  if (auto found = inputs.windows ? windows_mods_folder(inputs) : linux_mods_folder(inputs)) return *found;
  return {default_mods_folder(inputs), GameFolderReason::not_found, ""};
}

std::string game_folder_line(const ModsFolder& mods) {
  // Without a home folder the pack goes nowhere, which the pack's own error says.
  if (mods.folder.empty()) return "";
  const std::string folder = path_utf8(mods.folder);
  auto line = [&](const std::string& reason) { return "Game folder: " + folder + " (" + reason + ")"; };
  switch (mods.reason) {
    case GameFolderReason::windows_default: return "";
    case GameFolderReason::launcher: return line("set in the game's launcher");
    case GameFolderReason::startup_ini: return line("startup.ini");
    case GameFolderReason::game_version: return line("game version " + mods.version);
    case GameFolderReason::native_linux: return line("native Linux game");
    case GameFolderReason::proton: return line("Steam Proton");
    case GameFolderReason::proton_startup_ini: return line("Steam Proton, startup.ini");
    case GameFolderReason::mods_variable: return line(std::string(mods_folder_variable));
    case GameFolderReason::mods_variable_relative:
      return line(std::string(mods_folder_variable) + ", relative to the folder the program started in");
    case GameFolderReason::not_found: break;
  }
  return "WARNING: BeamNG.drive's user folder was not found; the pack goes to " + folder +
         ". Start the game once if it does not show the pack.";
}

std::vector<std::string> steam_library_folders(std::string_view vdf_text) {
  // Keys and values are quoted tokens; blocks nest in braces. A library is either a block whose "path"
  // names it (current files) or a numbered key with the folder as its value (older files).
  std::vector<std::string> libraries;
  std::vector<std::string> keys;  // the open blocks' keys, outermost first
  std::optional<std::string> key;
  for (std::size_t i = 0; i < vdf_text.size();) {
    const char c = vdf_text[i];
    if (c == '/' && i + 1 < vdf_text.size() && vdf_text[i + 1] == '/') {
      const std::size_t end = vdf_text.find('\n', i);
      i = end == std::string_view::npos ? vdf_text.size() : end + 1;
    } else if (c == '{') {
      keys.push_back(key.value_or(""));
      key.reset();
      ++i;
    } else if (c == '}') {
      if (!keys.empty()) keys.pop_back();
      key.reset();
      ++i;
    } else if (c == '"') {
      std::size_t end = 0;
      std::string token = quoted_token(vdf_text, i + 1, &end);
      i = end;
      if (!key) {
        key = std::move(token);
        continue;
      }
      const bool library_block = keys.size() == 2 && all_digits(keys[1]) && to_lower(*key) == "path";
      const bool library_value = keys.size() == 1 && all_digits(*key);
      if ((library_block || library_value) && !token.empty()) libraries.push_back(std::move(token));
      key.reset();
    } else {
      ++i;
    }
  }
  return libraries;
}

std::string startup_ini_user_path(std::string_view ini_text) {
  std::istringstream lines{std::string(ini_text)};
  for (std::string line; std::getline(lines, line);) {
    const std::string text = trim(line);
    if (text.empty() || text.front() == ';' || text.front() == '#' || text.front() == '[') continue;
    const std::size_t equals = text.find('=');
    if (equals == std::string::npos || to_lower(trim(text.substr(0, equals))) != "userpath") continue;
    return unquoted(std::string_view(text).substr(equals + 1));
  }
  return "";
}

}  // namespace songcrate

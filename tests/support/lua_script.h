// Runs a generated playlist script under Debian's luajit against a stub of the in-car player's module.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace songcrate::test {

// One mergePlaylist call as the stub received it. Values are JSON strings (the exact bytes), numbers or booleans;
// anything else is {"other": type name}.
struct LuaMerge {
  nlohmann::json key;
  nlohmann::json name;
  nlohmann::json cover;
  std::vector<std::map<std::string, nlohmann::json>> songs;  // each song table's fields by name
};

struct LuaScriptRun {
  bool ok = false;     // luajit loaded and ran the script to its end
  std::string error;   // luajit's standard error when not ok
  nlohmann::json returned;
  std::vector<std::string> printed;  // the script's print lines
  std::vector<LuaMerge> merges;
};

// Runs `script` (the runner and stub live in tests/support/lua); never throws.
LuaScriptRun run_playlist_script(const std::filesystem::path& script);

}  // namespace songcrate::test

#include "support/lua_script.h"

#include "base/text.h"
#include "platform/process.h"

namespace songcrate::test {
namespace {

using nlohmann::json;

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

json decoded(const json& value) {
  if (value.contains("text")) return json(from_hex(value["text"].get<std::string>()));
  if (value.contains("number")) return value["number"];
  if (value.contains("boolean")) return value["boolean"];
  return json{{"other", from_hex(value["other"].get<std::string>())}};
}

}  // namespace

LuaScriptRun run_playlist_script(const std::filesystem::path& script) {
  LuaScriptRun run;
  ProcessOptions options;
  options.capture_stderr = true;
  options.time_limit = std::chrono::seconds(30);
  auto result = run_process("luajit", {SONGCRATE_SOURCE_DIR "/tests/support/lua/run_playlist.lua", path_utf8(script)},
                            options);
  if (!result.succeeded()) {
    run.error = result.error + result.err;
    return run;
  }
  json out = json::parse(result.out, nullptr, false);
  if (!out.is_object()) {
    run.error = "unreadable runner output: " + result.out;
    return run;
  }
  run.returned = decoded(out["returned"]);
  for (const auto& line : out["printed"]) run.printed.push_back(from_hex(line.get<std::string>()));
  for (const auto& merge : out["merges"]) {
    LuaMerge m{decoded(merge["key"]), decoded(merge["name"]), decoded(merge["cover"]), {}};
    for (const auto& song : merge["songs"]) {
      std::map<std::string, json> fields;
      for (const auto& [name, value] : song.items()) fields[from_hex(name)] = decoded(value);
      m.songs.push_back(std::move(fields));
    }
    run.merges.push_back(std::move(m));
  }
  run.ok = true;
  return run;
}

}  // namespace songcrate::test

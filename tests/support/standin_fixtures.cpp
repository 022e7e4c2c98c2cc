#include "support/standin_fixtures.h"

#include "support/console_run.h"

namespace songcrate::test {

nlohmann::json stalled_playlist(const std::string& address, const std::filesystem::path& song) {
  const nlohmann::json entry = {
      {"_type", "url"}, {"id", "s1"}, {"url", "https://www.youtube.com/watch?v=s1"}, {"title", "Slow"}};
  return {{"playlists", {{address, {{"_type", "playlist"}, {"id", "PLstall"}, {"title", "Stall"},
                                    {"entries", nlohmann::json::array({entry})}}}}},
          {"videos", {{"s1", {{"title", "Slow"}, {"audio", wine_path(song)}, {"stall", true}}}}}};
}

std::string with_own_entries(const std::string& program, const nlohmann::json& entries) {
  // The stand-in reads them from its last line.
  return program + "\n#standin-fixture:" + entries.dump() + "\n";
}

}  // namespace songcrate::test

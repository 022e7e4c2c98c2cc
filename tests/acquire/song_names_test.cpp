#include "acquire/song_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace songcrate {
namespace {

using nlohmann::json;

json listing(const std::vector<json>& titles) {
  json entries = json::array();
  for (const json& title : titles) entries.push_back(title.is_null() ? json{{"id", "x"}} : json{{"title", title}});
  return entries;
}

TEST(SongFileNames, OneNamePerEntryWithoutClashes) {
  struct Case {
    const char* what;
    std::vector<json> titles;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"clashes ignore letter case; empty names count from one", {"Home", "Home", "HOME", "???"},
       {"Home", "Home_2", "HOME_3", "song_4"}},
      {"a name ending in _bass would pass for a bass track", {"Hit", "Hit_bass", "Groove BASS"},
       {"Hit", "Hit_bass_2", "Groove_BASS_2"}},
      {"the first free suffix, also past titles that look suffixed", {"Home", "Home 2", "Home", "home_3"},
       {"Home", "Home_2", "Home_3", "home_3_2"}},
      {"untitled entries hold their place", {nullptr, "Song", "...", "song_1"},
       {"song_1", "Song", "song_3", "song_1_2"}},
      {"control characters go", {"A\x1B[2JB\a\rC", "Tab\tInside"}, {"A[2JBC", "TabInside"}},
      {"names that clean alike clash", {"Don't Stop", "Dont Stop", "Dont_Stop"},
       {"Dont_Stop", "Dont_Stop_2", "Dont_Stop_3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(song_file_names(listing(c.titles), false), c.names);
  }
  // A listing entry that is not a record (a failed item) still counts.
  EXPECT_EQ(song_file_names(json::array({nullptr, json{{"title", 5}}, json{{"title", "X"}}}), false),
            (std::vector<std::string>{"song_1", "song_2", "X"}));
  EXPECT_TRUE(song_file_names(json::object(), false).empty());
}

TEST(SongFileNames, DeviceNamesGetAnUnderscoreWhereReserved) {
  const json entries = listing({"CON", "con", "Nul", "COM1", "LPT9", "_CON", "Console", "COM0"});
  EXPECT_EQ(song_file_names(entries, true),
            (std::vector<std::string>{"_CON", "_con_2", "_Nul", "_COM1", "_LPT9", "_CON_3", "Console", "COM0"}));
  EXPECT_EQ(song_file_names(entries, false),
            (std::vector<std::string>{"CON", "con_2", "Nul", "COM1", "LPT9", "_CON", "Console", "COM0"}));
}

}  // namespace
}  // namespace songcrate

/*
 * Checks how song_file_names turns a listing's titles into one file name per entry, in listing
 * order. Titles are cleaned, cut to length and made distinct from the names given before them, so
 * the order of the entries decides who gets a suffix. The tests compare exact names first, then
 * measure the names with their endings, and finally create real files with them.
 */
#include "acquire/song_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/text.h"
#include "support/files.h"

namespace songcrate {
namespace {

using nlohmann::json;

// A null title becomes a record that has an id but no title, which is how the cases express an
// untitled entry.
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
  // The underscore is added before the clash check: "con" becomes _con, meets _CON and ends as
  // _con_2, and the title "_CON" has to move on to _CON_3.
  EXPECT_EQ(song_file_names(entries, true),
            (std::vector<std::string>{"_CON", "_con_2", "_Nul", "_COM1", "_LPT9", "_CON_3", "Console", "COM0"}));
  EXPECT_EQ(song_file_names(entries, false),
            (std::vector<std::string>{"CON", "con_2", "Nul", "COM1", "LPT9", "_CON", "Console", "COM0"}));
}

std::string repeated(const std::string& piece, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(SongFileNames, LongTitlesAreCutSoThatEverySongFileFits) {
  const std::string e_acute = "\xC3\xA9";             // two bytes, one UTF-16 unit
  const std::string note = "\xF0\x9F\x8E\xB5";         // four bytes, two UTF-16 units
  const std::string a245(245, 'a');
  struct Case {
    const char* what;
    FileNameUnit unit;
    std::vector<json> titles;
    std::vector<std::string> names;
  };
  // The limit is 245 because "_data.json" takes 10 of the 255 units. 122 two-byte characters make
  // 244 bytes and one more would pass the limit. A suffix counts too: 243 letters plus "_2" make
  // 245. The _bass title is first cut to 245, ends in _bass, and so is cut to 243 before "_2",
  // which leaves "_ba_2".
  const Case cases[] = {
      {"a name that fits stays whole", FileNameUnit::byte, {a245, repeated(e_acute, 122)},
       {a245, repeated(e_acute, 122)}},
      {"cut to 245 bytes", FileNameUnit::byte, {std::string(300, 'a')}, {a245}},
      {"cut between code points", FileNameUnit::byte, {repeated(e_acute, 200), repeated(note, 100)},
       {repeated(e_acute, 122), repeated(note, 61)}},
      {"Windows counts UTF-16 units", FileNameUnit::utf16_unit, {repeated(e_acute, 245), repeated(note, 200)},
       {repeated(e_acute, 245), repeated(note, 122)}},
      {"the clash suffix makes room for itself", FileNameUnit::byte,
       {std::string(300, 'a'), a245, std::string(246, 'A')},
       {a245, std::string(243, 'a') + "_2", std::string(243, 'A') + "_3"}},
      {"a cut that ends in _bass gets a suffix", FileNameUnit::byte, {std::string(240, 'b') + "_bass and more"},
       {std::string(240, 'b') + "_ba_2"}},
      {"blanks left at the cut are trimmed", FileNameUnit::utf16_unit,
       {std::string(244, 'c') + "\xE3\x80\x80" + "x"}, {std::string(244, 'c')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The unit is passed explicitly so that both ways of counting are tested on every platform.
    const std::vector<std::string> names = song_file_names(listing(c.titles), false, c.unit);
    EXPECT_EQ(names, c.names);
    for (const std::string& name : names) {
      EXPECT_LE(file_name_length(name + "_data.json", c.unit), 255u) << name;
      EXPECT_LE(file_name_length(name + "_bass.mp3", c.unit), 255u) << name;
    }
  }
}

TEST(SongFileNames, EveryFileOfTheLongestTitleCanBeCreated) {
  test::TempDir folder;
  // No unit is given, so the default has to suit the file system the test runs on. The last title
  // is 300 bytes but only 100 UTF-16 units, so the two ways of counting treat it differently.
  const std::vector<std::string> names =
      song_file_names(listing({std::string(300, 'x'), std::string(300, 'x'), repeated("\xE2\x82\xAC", 100)}), false);
  for (const std::string& name : names)
    for (const char* ending : {".mp3", "_bass.mp3", "_data.json", "_art.png"}) {
      std::ofstream file(folder.path / utf8_path(name + ending));
      EXPECT_TRUE(file.is_open()) << name + ending;
    }
}

}  // namespace
}  // namespace songcrate

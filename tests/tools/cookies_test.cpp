#include "tools/cookies.h"

#include <gtest/gtest.h>

#include "support/files.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

// Only a file yt-dlp can read reaches its runs; any other cookies.txt is left out, with its reason.
TEST(CookiesFile, OnlyAUsableFileIsHandedOn) {
  struct Case {
    const char* what;
    const char* content;  // nullptr: a folder of that name
    const char* problem;  // nullptr: usable
  };
  const Case cases[] = {
      {"Netscape", "# Netscape HTTP Cookie File\n.youtube.com\tTRUE\t/\tTRUE\t0\tSID\tx\n", nullptr},
      {"the short mark", "# HTTP Cookie File\n", nullptr},
      {"empty", "", "it is empty"},
      {"JSON", "[{\"name\": \"SID\"}]", "it does not look like a Netscape format cookies file"},
      {"a folder", nullptr, "it is a folder"},
      {"a byte-order mark", "\xEF\xBB\xBF# Netscape HTTP Cookie File\n",
       "it starts with a byte-order mark; save it as UTF-8 without one"},
      {"UTF-16", "\xFF\xFE#\0 \0", "it is in UTF-16; save it as UTF-8"},
      {"a value in Latin-1", "# Netscape HTTP Cookie File\n\n.youtube.com\tTRUE\t/\tTRUE\t0\tPREF\tcaf\xE9\n",
       "line 3 is not UTF-8 text"},
      {"the mark not first", " # Netscape HTTP Cookie File\n", "it does not look like a Netscape format cookies file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir temp;
    const fs::path file = temp.path / "cookies.txt";
    if (c.content == nullptr) {
      fs::create_directories(file);
    } else {
      test::write_file(file, c.content);
    }
    EXPECT_EQ(cookies_file(temp.path), c.problem == nullptr ? std::optional<fs::path>(file) : std::nullopt);
    EXPECT_EQ(cookies_file_problem(temp.path), c.problem == nullptr ? std::nullopt : std::optional<std::string>(c.problem));
  }
  test::TempDir none;
  EXPECT_EQ(cookies_file(none.path), std::nullopt);
  EXPECT_EQ(cookies_file_problem(none.path), std::nullopt);
}

}  // namespace
}  // namespace songcrate

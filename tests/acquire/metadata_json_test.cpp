#include "acquire/metadata_json.h"

#include <gtest/gtest.h>

namespace songcrate {
namespace {

TEST(MetadataFileText, EscapesEveryKindOfCharacterAsTheReaderExpects) {
  const std::vector<SongMetadata> songs = {
      {"a\"b\\c/d", "Tab\tLF\nCR\rBS\bFF\f", std::string("x\x01\x1f\x7f" "y")},
      {"Caf\xC3\xA9", "\xF0\x9F\x8E\xB5 note\xE2\x80\xA8", std::nullopt},
      {"", "", std::string("")},
      // Bytes that are not UTF-8 (a stray byte, a cut sequence) come out as U+FFFD, never as a broken file.
      {"Bad\xFF", "Cut \xE2\x82", std::string("ok")},
  };
  const std::string expected =
      R"([{"filename": "a\"b\\c/d", "title": "Tab\tLF\nCR\rBS\bFF\f", "artist": "x\u0001\u001f\u007fy"}, )"
      R"({"filename": "Caf\u00e9", "title": "\ud83c\udfb5 note\u2028", "artist": null}, )"
      R"({"filename": "", "title": "", "artist": ""}, )"
      R"({"filename": "Bad\ufffd", "title": "Cut \ufffd", "artist": "ok"}])";
  EXPECT_EQ(metadata_file_text(songs), expected);
}

TEST(MetadataFileText, NoSongsGiveAnEmptyArray) {
  EXPECT_EQ(metadata_file_text({}), "[]");
}

}  // namespace
}  // namespace songcrate

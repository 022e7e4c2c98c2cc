#include "base/json_text.h"

#include <gtest/gtest.h>

namespace songcrate {
namespace {

TEST(JsonString, EscapesEveryKindOfCharacterAsTheReaderExpects) {
  const std::pair<std::string, std::string> cases[] = {
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"Tab\tLF\nCR\rBS\bFF\f", R"("Tab\tLF\nCR\rBS\bFF\f")"},
      {std::string("x\x01\x1f\x7f" "y"), R"("x\u0001\u001f\u007fy")"},
      {"Caf\xC3\xA9", R"("Caf\u00e9")"},
      {"\xF0\x9F\x8E\xB5 note\xE2\x80\xA8", R"("\ud83c\udfb5 note\u2028")"},
      {"", R"("")"},
      // Bytes that are not UTF-8 (a stray byte, a cut sequence) come out as U+FFFD, never as a broken record.
      {"Bad\xFF", R"("Bad\ufffd")"},
      {"Cut \xE2\x82", R"("Cut \ufffd")"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(json_string(text), expected) << expected;
}

// yt-dlp writes a title's lone surrogate as an escape; only such escapes change, in any letter case.
TEST(JsonLoneSurrogates, BecomeReplacementCharactersAndNothingElseChanges) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"title": "A\ud800B"})", R"({"title": "A\ufffdB"})"},
      {R"(["\uDBFF", "\udc00x", "\ud800\ud800\udc00"])", R"(["\ufffd", "\ufffdx", "\ufffd\ud800\udc00"])"},
      // A high surrogate at the very end, or before an escape that is not a low surrogate.
      {R"("\ud83c")", R"("\ufffd")"},
      {R"("\ud83c\u0041\ud83c\n")", R"("\ufffd\u0041\ufffd\n")"},
      // Pairs, other escapes and an escaped backslash before "ud800" stay as they are.
      {R"("\ud83c\udfb5 \u00e9 \\ud800 \"\\")", R"("\ud83c\udfb5 \u00e9 \\ud800 \"\\")"},
      {"plain", "plain"},
      {"", ""},
      // A cut escape is left for the reader to refuse.
      {R"("\ud8)", R"("\ud8)"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(json_lone_surrogates_replaced(text), expected) << text;
}

}  // namespace
}  // namespace songcrate

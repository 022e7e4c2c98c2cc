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

}  // namespace
}  // namespace songcrate

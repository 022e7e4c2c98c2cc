#include "common/text.h"

#include <gtest/gtest.h>

namespace songcrate {
namespace {

TEST(CleanFilename, Cases) {
  struct Case {
    const char* title;
    const char* expected;
  };
  const Case cases[] = {
      {"Song: Live (Remix)", "Song_Live_(Remix)"},
      {"Don't Stop", "Dont_Stop"},
      {" Intro ", "_Intro_"},
      {"a<b>c:d\"e|f?g*h\\i/j'k.l", "abcdefghijkl"},
      {"\tTabbed\t", "Tabbed"},
      {"\xC2\xA0" "No-break\xC2\xA0", "No-break"},            // U+00A0 at the ends is trimmed
      {"In\xC2\xA0side", "In\xC2\xA0side"},                 // but stays inside
      {"\xE2\x80\x83" "Em space", "Em_space"},                 // U+2003 (Zs)
      {"Line\xE2\x80\xA8", "Line"},                         // U+2028 (bidi WS)
      {"\x1F" "Unit\x1C", "Unit"},                          // separators (bidi B and S)
      {"...", ""},
      {"Caf\xC3\xA9 \xF0\x9F\x8E\xB5", "Caf\xC3\xA9_\xF0\x9F\x8E\xB5"},
      {"[Bracketed] (x)", "[Bracketed]_(x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_filename(c.title), c.expected) << c.title;
}

TEST(Text, TrimAndCuts) {
  EXPECT_EQ(trim(" \t\n\r\v\f x y \xE3\x80\x80"), "x y");  // U+3000 ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8B" "x"), "\xE2\x80\x8B" "x");     // zero-width space is not white space
  EXPECT_EQ(trim("\xFF "), "\xFF");                            // an invalid byte is kept
  EXPECT_EQ(first_code_points("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(first_code_points("\xF0\x9F\x8E\xB5" "ab", 1), "\xF0\x9F\x8E\xB5");
  EXPECT_EQ(first_code_points("ab", 5), "ab");
  EXPECT_EQ(code_point_count("h\xC3\xA9\xF0\x9F\x8E\xB5"), 3u);
  EXPECT_EQ(to_lower("MIX \xC3\x89T\xC3\x89 \xCE\xA3"), "mix \xC3\xA9t\xC3\xA9 \xCF\x83");
}

}  // namespace
}  // namespace songcrate

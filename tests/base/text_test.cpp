#include "base/text.h"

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
      {"Esc\x1B]0;title\a Bell\rCR\x7F", "Esc]0;title_BellCR"},  // control characters go everywhere
      {"In\tside", "Inside"},
      // C1 controls (U+009B is a terminal's CSI) and direction overrides and isolates go as well.
      {"C1\xC2\x9B" "31mRED\xC2\x9D" "0;T\xC2\x9C end", "C131mRED0;T_end"},
      {"Bidi \xE2\x80\xAEgnp.exe\xE2\x80\xAC end", "Bidi_gnpexe_end"},
      {"\xE2\x80\xAA" "a\xE2\x80\xAB" "b\xE2\x81\xA6" "c\xE2\x81\xA9" "d\xC2\x80" "e\xC2\x9F", "abcde"},
      {"Keep\xC2\xA0\xE2\x80\x8F" "d\xE2\x81\xAA", "Keep\xC2\xA0\xE2\x80\x8F" "d\xE2\x81\xAA"},  // U+00A0, U+200F, U+206A stay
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

TEST(Text, ConsoleTextShowsControlCharactersAsReplacements) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(console_text("a\x1B[2Jb\a\rc\x7F\n"), "a" + replacement + "[2Jb" + replacement + replacement + "c" +
                                                        replacement + replacement);
  EXPECT_EQ(console_text("Caf\xC3\xA9 \xF0\x9F\x8E\xB5"), "Caf\xC3\xA9 \xF0\x9F\x8E\xB5");
  EXPECT_EQ(console_text(std::string("nul\0cut", 7)), "nul" + replacement + "cut");
  EXPECT_EQ(console_text("C1\xC2\x9B" "31mRED\xC2\x9D" "0;T\xC2\x9C end"),
            "C1" + replacement + "31mRED" + replacement + "0;T" + replacement + " end");
  EXPECT_EQ(console_text("Bidi \xE2\x80\xAEgnp.exe\xE2\x80\xAC end"),
            "Bidi " + replacement + "gnp.exe" + replacement + " end");
  EXPECT_EQ(console_text("\xE2\x81\xA6x\xE2\x81\xA9\xE2\x80\xAA"), replacement + "x" + replacement + replacement);
  // A lone byte of 0x80-0x9F is a C1 control to a terminal that does not read UTF-8.
  EXPECT_EQ(console_text("a\x9B" "2Jb\xE9"), "a" + replacement + "2Jb" + replacement);
}

// Another program's words reach one console line whatever they hold.
TEST(Text, OneLineJoinsCleansAndCuts) {
  const std::pair<std::string, std::string> cases[] = {
      {"Hello 1.0\n", "Hello 1.0"},
      {"  a\r\n\tb\n\nc  ", "a b c"},
      {"a\x1B[2Jb\a\xC2\x9B" "c\xFF\xE2\x80\xAE" "d", "a[2Jbcd"},
      {"0123456789abc", "0123456789..."},
      {"012345678 abc", "012345678..."},
      {"h\xC3\xA9llo w\xC3\xB6rld, more", "h\xC3\xA9llo w\xC3\xB6rl..."},
      {"\n\n", ""},
  };
  for (const auto& [text, line] : cases) EXPECT_EQ(one_line(text, 10), line) << text;

  EXPECT_EQ(last_lines("a\nb\n \nc\n\n", 2), "b\nc");
  EXPECT_EQ(last_lines("only", 2), "only");
  EXPECT_EQ(last_lines("\n\n", 2), "");
}

TEST(Text, ValidUtf8ReplacesInvalidBytes) {
  const std::string replacement = "\xEF\xBF\xBD";
  EXPECT_EQ(valid_utf8("Caf\xE9 Mix"), "Caf" + replacement + " Mix");
  EXPECT_EQ(valid_utf8("Caf\xC3\xA9 \xF0\x9F\x8E\xB5"), "Caf\xC3\xA9 \xF0\x9F\x8E\xB5");
  EXPECT_EQ(valid_utf8("\xED\xA0\x80" "x\xF0\x9F"), replacement + replacement + replacement + "x" + replacement + replacement);
  EXPECT_EQ(utf16_unit_count("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\xFF"), 6u);
}

TEST(Text, ReservedDeviceNames) {
  for (const char* name : {"CON", "con", "Prn", "AUX", "nul", "COM1", "com9", "LPT1", "lpt9", "CON.mp3",
                           "nul.tar.gz", "AUX .txt", "COM\xC2\xB9", "LPT\xC2\xB3"})
    EXPECT_TRUE(is_reserved_device_name(name)) << name;
  for (const char* name : {"", "CONSOLE", "_CON", "CON_bass", "COM0", "COM10", "LPT", "NULL", "xCON.mp3",
                           "COM\xC2\xB9x"})
    EXPECT_FALSE(is_reserved_device_name(name)) << name;
}

}  // namespace
}  // namespace songcrate

#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace songcrate {
namespace {

// Splits a command line the way Microsoft documents for the C runtime and CommandLineToArgvW: the program
// name ends at the first blank outside quotes, quotes around it only toggle; after it, 2n backslashes and a
// quote give n backslashes and toggle quoting, 2n+1 give n backslashes and a literal quote, other backslashes
// are literal.
std::vector<std::string> split_windows_command_line(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  std::string program;
  bool quoted = false;
  for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else {
      program += line[i];
    }
  }
  words.push_back(program);
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < line.size() && line[i] == '"') {
        word.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          word += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        word.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) word += line[i++];
      }
    }
    words.push_back(word);
  }
  return words;
}

TEST(QuoteWindowsArgument, Cases) {
  struct Case {
    const char* argument;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      {"C:\\dir\\file.mp3", "C:\\dir\\file.mp3"},      // backslashes alone need nothing
      {"trailing\\", "trailing\\"},                    // nor at the end of an unquoted word
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},           // but are doubled before the closing quote
      {"a b\\\\", "\"a b\\\\\\\\\""},
      {"back\\\"quote", "\"back\\\\\\\"quote\""},       // \" becomes \\\" : doubled, then the escaped quote
      {"x\\\\\"y", "\"x\\\\\\\\\\\"y\""},
      {"a\\b c", "\"a\\b c\""},                         // a backslash not before a quote stays single
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"caf\xC3\xA9 \xF0\x9F\x8E\xB5", "\"caf\xC3\xA9 \xF0\x9F\x8E\xB5\""},
      {"lowpass=f=10:p=1,bass=g=10", "lowpass=f=10:p=1,bass=g=10"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_argument(c.argument), c.expected) << c.argument;
}

TEST(BuildWindowsCommandLine, ProgramQuotedArgumentsJoined) {
  EXPECT_EQ(build_windows_command_line("C:\\Program Files\\ffmpeg.exe", {"-i", "in file.mp3", "", "-y"}),
            "\"C:\\Program Files\\ffmpeg.exe\" -i \"in file.mp3\" \"\" -y");
  EXPECT_EQ(build_windows_command_line("C:\\tools\\ffmpeg.exe", {}), "\"C:\\tools\\ffmpeg.exe\"");
}

TEST(BuildWindowsCommandLine, SplitsBackIntoTheSameArguments) {
  const std::vector<std::string> arguments = {
      "", "plain", "two words", " lead and trail ", "\"", "\"\"", "\\", "\\\\", "\\\"", "a\\\\\"b\\",
      "ends in backslashes \\\\\\", "tab\tand \"quotes\" \\\"mixed\\\"", "C:\\Users\\Zo\xC3\xAB\\Music\\",
      "\xE6\x97\xA5\xE6\x9C\xAC \"\xE8\xAA\x9E\"", "%PATH% ^ & | < >",
  };
  const std::string program = "C:\\Program Files\\Tools\\ffmpeg.exe";
  std::vector<std::string> expected = {program};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(split_windows_command_line(build_windows_command_line(program, arguments)), expected);
  for (const auto& argument : arguments) {
    EXPECT_EQ(split_windows_command_line(build_windows_command_line(program, {argument, "next"})),
              (std::vector<std::string>{program, argument, "next"}))
        << argument;
  }
}

}  // namespace
}  // namespace songcrate

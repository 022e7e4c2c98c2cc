#include "common/console.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include "platform/windows_api.h"

#include <optional>
#include <string>
#include <vector>

namespace songcrate {
namespace {

// Redirected input (a pipe, as when the program's input comes from another program) is taken as UTF-8
// bytes, whatever the console's code page; CR LF and LF both end a line, and a last line needs neither.
TEST(ConsoleInput, RedirectedInputArrivesAsUtf8Lines) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
  const std::string typed =
      "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC\r\n"
      "\r\n"
      "Stra\xC3\x9F" "e \xF0\x9F\x8E\xB5\n"
      "https://music.youtube.com/playlist?list=PL1";
  DWORD written = 0;
  ASSERT_TRUE(::WriteFile(write_end, typed.data(), static_cast<DWORD>(typed.size()), &written, nullptr));
  ::CloseHandle(write_end);
  HANDLE saved = ::GetStdHandle(STD_INPUT_HANDLE);
  ASSERT_TRUE(::SetStdHandle(STD_INPUT_HANDLE, read_end));

  testing::internal::CaptureStdout();
  std::vector<std::optional<std::string>> lines;
  for (int i = 0; i < 5; ++i) lines.push_back(prompt("> "));
  const std::string shown = testing::internal::GetCapturedStdout();
  ::SetStdHandle(STD_INPUT_HANDLE, saved);
  ::CloseHandle(read_end);

  const std::vector<std::optional<std::string>> expected = {
      "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "", "Stra\xC3\x9F" "e \xF0\x9F\x8E\xB5",
      "https://music.youtube.com/playlist?list=PL1", std::nullopt};
  EXPECT_EQ(lines, expected);
  EXPECT_EQ(shown, "> > > > > ");
}

}  // namespace
}  // namespace songcrate
#endif

#include "platform/local_time.h"

#include <regex>

#include <gtest/gtest.h>

namespace songcrate {
namespace {

using std::chrono::system_clock;

// A moment far from any change of summer time: 15 January 2026, 12:00 UTC.
const system_clock::time_point midday = system_clock::from_time_t(1768478400);

TEST(LocalClockText, HoursAndMinutesOfTheLocalClock) {
  const std::string shown = local_clock_text(midday);
  EXPECT_TRUE(std::regex_match(shown, std::regex(R"(([01]\d|2[0-3]):[0-5]\d)"))) << shown;
  // A day later the clock shows the same; a minute later, another minute.
  EXPECT_EQ(local_clock_text(midday + std::chrono::hours(24)), shown);
  EXPECT_NE(local_clock_text(midday + std::chrono::minutes(1)), shown);
  // Seconds do not show.
  EXPECT_EQ(local_clock_text(midday + std::chrono::seconds(59)), shown);
}

}  // namespace
}  // namespace songcrate

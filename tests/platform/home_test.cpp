#include "platform/home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>


namespace songcrate {
namespace {

namespace fs = std::filesystem;

// The platform's own idea of the user's home: the user profile folder on Windows (which the system also
// gives to programs as USERPROFILE), HOME elsewhere; the game's default user folder goes below it, in the
// local application data folder on Windows.
TEST(HomeFolder, IsThePlatformsAndHoldsTheLocalDataFolder) {
#ifdef _WIN32
  const wchar_t* expected = _wgetenv(L"USERPROFILE");
#else
  const char* expected = std::getenv("HOME");
#endif
  ASSERT_NE(expected, nullptr);
  const fs::path home = home_folder();
  EXPECT_EQ(home, fs::path(expected));
  EXPECT_TRUE(home.is_absolute());
#ifdef _WIN32
  EXPECT_EQ(local_app_data_folder(), home / "AppData" / "Local");
#else
  EXPECT_TRUE(local_app_data_folder().empty());
#endif
}

}  // namespace
}  // namespace songcrate

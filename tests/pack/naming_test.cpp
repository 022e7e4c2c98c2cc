#include "pack/naming.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.h"

namespace songcrate {
namespace {

using test::TempDir;

void make_folders(const std::filesystem::path& mods, std::initializer_list<std::string> names) {
  for (const auto& name : names) std::filesystem::create_directories(mods / (name + "_Songcrate"));
}

TEST(FindAvailableName, Cases) {
  struct Case {
    std::string base;
    std::vector<std::string> present;
    std::string expected;
    bool versioned;  // whether "Using versioned name" is printed
  };
  const std::string thirty = "123456789012345678901234567890";
  const Case cases[] = {
      {"Mix", {}, "Mix", false},
      {"Mix", {"Mix", "Mix_v1"}, "Mix_v2", true},
      {"Mix_v3", {"Mix_v3"}, "Mix_v4", true},
      {"Mix_v3", {"Mix"}, "Mix_v3", false},
      {"Mix_v007", {"Mix_v007"}, "Mix_v8", true},
      {"Mix_v007", {}, "Mix_v007", false},
      {"Mix_v", {"Mix_v"}, "Mix_v_v1", true},
      {"Mix_vX", {"Mix_vX"}, "Mix_vX_v1", true},
      {"Road_v1_v2", {"Road_v1_v2"}, "Road_v1_v3", true},
      {"_v5", {"_v5"}, "_v5_v1", true},  // the stem must not be empty
      {"Mix_v999", {"Mix_v999"}, "Mix_v1000", true},
      {"Mix_v" + thirty, {"Mix_v" + thirty}, "Mix_v123456789012345678901234567891", true},
      {"Mix_v99999999999999999999999999999", {"Mix_v99999999999999999999999999999"},
       "Mix_v100000000000000000000000000000", true},
  };
  for (const auto& c : cases) {
    TempDir mods;
    for (const auto& name : c.present) make_folders(mods.path, {name});
    ::testing::internal::CaptureStdout();
    auto result = find_available_name(c.base, mods.path);
    auto out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(result.name, c.expected) << c.base;
    EXPECT_EQ(result.path, mods.path / (c.expected + "_Songcrate")) << c.base;
    EXPECT_EQ(out, c.versioned ? "Using versioned name: " + c.expected + "\n" : "") << c.base;
  }
}

TEST(FindAvailableName, PlainFileCountsAsTaken) {
  TempDir mods;
  std::ofstream(mods.path / "Mix_Songcrate") << "x";
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(find_available_name("Mix", mods.path).name, "Mix_v1");
  ::testing::internal::GetCapturedStdout();
}

TEST(FindAvailableName, VersionLimit) {
  TempDir mods;
  make_folders(mods.path, {"Mix"});
  for (int v = 1; v <= 999; ++v) make_folders(mods.path, {"Mix_v" + std::to_string(v)});
  ::testing::internal::CaptureStdout();
  try {
    find_available_name("Mix", mods.path);
    ADD_FAILURE() << "no failure";
  } catch (const std::runtime_error& failure) {
    EXPECT_STREQ(failure.what(), "Too many versions of Mix songcrate exist (>999)");
  }
  // A taken candidate past 999 also ends the search, whatever its length.
  make_folders(mods.path, {"Mix_v1000", "Mix_v99999999999999999999999999998", "Mix_v99999999999999999999999999999"});
  EXPECT_THROW(find_available_name("Mix_v999", mods.path), std::runtime_error);
  EXPECT_THROW(find_available_name("Mix_v99999999999999999999999999998", mods.path), std::runtime_error);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace songcrate

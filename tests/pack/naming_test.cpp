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
    bool versioned;  // whether a version suffix was needed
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
    auto result = find_available_name(c.base, mods.path);
    EXPECT_TRUE(result.ok) << c.base;
    EXPECT_EQ(result.name, c.expected) << c.base;
    EXPECT_EQ(result.path, mods.path / (c.expected + "_Songcrate")) << c.base;
    EXPECT_EQ(result.versioned, c.versioned) << c.base;
  }
}

TEST(FindAvailableName, PlainFileCountsAsTaken) {
  TempDir mods;
  std::ofstream(mods.path / "Mix_Songcrate") << "x";
  EXPECT_EQ(find_available_name("Mix", mods.path).name, "Mix_v1");
}

TEST(FindAvailableName, AnotherPacksScriptKeyCountsAsTaken) {
  struct Case {
    const char* what;
    std::string base;
    std::vector<std::string> present;  // entries of the mods folder
    std::string expected;
  };
  const Case cases[] = {
      {"a folder of another name with the same key", "A-B", {"a b_Songcrate"}, "A-B_v1"},
      {"an archive of another name with the same key", "A-B", {"a b_Songcrate.zip"}, "A-B_v1"},
      {"the versioned name's key is checked too", "a b", {"A-B_Songcrate.zip", "A.B_v1_Songcrate"}, "a b_v2"},
      {"keywords get the same underscore", "End", {"end_Songcrate.zip"}, "End_v1"},
      {"the archive of the same name is the one to replace", "Mix", {"Mix_Songcrate.zip"}, "Mix"},
      {"only pack folders and archives count", "A-B", {"a b", "a b_Songcrate.txt", "a b.zip"}, "A-B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir mods;
    for (const auto& entry : c.present) {
      if (entry.ends_with(".zip") || entry.ends_with(".txt"))
        std::ofstream(mods.path / entry) << "x";
      else
        std::filesystem::create_directories(mods.path / entry);
    }
    EXPECT_EQ(find_available_name(c.base, mods.path).name, c.expected);
  }
}

TEST(FindAvailableName, VersionLimit) {
  TempDir mods;
  make_folders(mods.path, {"Mix"});
  for (int v = 1; v <= 999; ++v) make_folders(mods.path, {"Mix_v" + std::to_string(v)});
  const AvailableName full = find_available_name("Mix", mods.path);
  EXPECT_FALSE(full.ok);
  EXPECT_EQ(full.error, "Too many versions of Mix songcrate exist (>999)");
  // A taken candidate past 999 also ends the search, whatever its length.
  make_folders(mods.path, {"Mix_v1000", "Mix_v99999999999999999999999999998", "Mix_v99999999999999999999999999999"});
  for (const char* base : {"Mix_v999", "Mix_v99999999999999999999999999998"}) {
    const AvailableName found = find_available_name(base, mods.path);
    EXPECT_FALSE(found.ok) << base;
    EXPECT_EQ(found.error, "Too many versions of Mix songcrate exist (>999)") << base;
  }
}

}  // namespace
}  // namespace songcrate

#include "pack/naming.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/text.h"
#include "support/files.h"

namespace songcrate {
namespace {

using test::TempDir;

void make_folders(const std::filesystem::path& mods, std::initializer_list<std::string> names) {
  for (const auto& name : names) std::filesystem::create_directories(mods / (name + "_Songcrate"));
}

// Entries of the mods folder by their UTF-8 names: a name ending in .zip or .txt is a file, any other a
// folder.
void make_entries(const std::filesystem::path& mods, const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    const auto path = mods / utf8_path(entry);
    if (entry.ends_with(".zip") || entry.ends_with(".txt"))
      std::ofstream(path) << "x";
    else
      std::filesystem::create_directories(path);
  }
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
      {"keywords get the same underscore", "End", {"end__Songcrate.zip"}, "End_v1"},
      {"the archive of the same name is the one to replace", "Mix", {"Mix_Songcrate.zip"}, "Mix"},
      {"only pack folders and archives count", "A-B", {"a b", "a b_Songcrate.txt", "a b.zip"}, "A-B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir mods;
    make_entries(mods.path, c.present);
    EXPECT_EQ(find_available_name(c.base, mods.path).name, c.expected);
  }
}

// Whether the file system of `folder` tells names apart by letter case (Linux's do, Windows' do not).
bool case_sensitive(const std::filesystem::path& folder) {
  std::ofstream(folder / "case_probe") << "x";
  const bool sensitive = !std::filesystem::exists(folder / "CASE_PROBE");
  std::filesystem::remove(folder / "case_probe");
  return sensitive;
}

// A name typed in another letter case is the pack already there, on every system: it is updated under its
// archive's own spelling, and never given a version of its own.
TEST(FindAvailableName, ANameInAnotherCaseIsThePackAlreadyThere) {
  struct Case {
    const char* what;
    std::string base;
    std::vector<std::string> present;  // entries of the mods folder
    std::string expected;
    bool versioned;
    bool needs_case_sensitive_names;  // two present entries differ in case alone
  };
  const Case cases[] = {
      {"another case", "CASE MIX", {"Case Mix_Songcrate.zip"}, "Case Mix", false, false},
      {"letters beyond ASCII", "\xC3\x89T\xC3\x89 MIX", {"\xC3\xA9t\xC3\xA9 mix_Songcrate.zip"}, "\xC3\xA9t\xC3\xA9 mix",
       false, false},
      {"a version of it", "CASE MIX", {"Case Mix_Songcrate", "case mix_v1_Songcrate.zip"}, "case mix_v1", true, false},
      {"a folder is no pack to update", "CASE MIX", {"Case Mix_Songcrate"}, "CASE MIX_v1", true, false},
      {"its own spelling comes first", "Case Mix", {"CASE MIX_Songcrate.zip", "Case Mix_Songcrate.zip"}, "Case Mix",
       false, true},
      {"of two others, the first in code point order", "case mix", {"Case Mix_Songcrate.zip", "CASE MIX_Songcrate.zip"},
       "CASE MIX", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir mods;
    if (c.needs_case_sensitive_names && !case_sensitive(mods.path)) continue;
    make_entries(mods.path, c.present);
    const AvailableName found = find_available_name(c.base, mods.path);
    EXPECT_EQ(found.name, c.expected);
    EXPECT_EQ(found.versioned, c.versioned);
  }
}

// A name whose archive the run may not replace is passed over like a taken one.
TEST(FindAvailableName, PassesOverAnArchiveTheRunMayNotReplace) {
  TempDir mods;
  for (const char* archive : {"Mix_Songcrate.zip", "Mix_v1_Songcrate.zip", "Mix_v2_Songcrate.zip"})
    std::ofstream(mods.path / archive) << "x";
  const auto only_v2 = [&](const std::filesystem::path& archive) { return archive == mods.path / "Mix_v2_Songcrate.zip"; };
  const AvailableName found = find_available_name("Mix", mods.path, only_v2);
  EXPECT_EQ(found.name, "Mix_v2");
  EXPECT_TRUE(found.versioned);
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

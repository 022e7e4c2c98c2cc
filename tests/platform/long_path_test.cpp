#include "platform/long_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/files.h"
#include "base/text.h"
#include "pack/naming.h"
#include "platform/file_tree.h"
#include "support/files.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
TEST(LongPath, WindowsForms) {
  struct Case {
    const wchar_t* path;
    const wchar_t* expected;
  };
  const Case cases[] = {
      {L"C:\\Users\\Zo\u00eb\\mods", L"\\\\?\\C:\\Users\\Zo\u00eb\\mods"},
      {L"C:/Users/a/../b/./mods/", L"\\\\?\\C:\\Users\\b\\mods\\"},
      {L"\\\\server\\share\\mods", L"\\\\?\\UNC\\server\\share\\mods"},
      {L"\\\\?\\C:\\already", L"\\\\?\\C:\\already"},
  };
  for (const auto& c : cases) EXPECT_EQ(long_path(c.path).native(), c.expected) << path_utf8(c.path);
  // A relative path is made absolute from the current folder.
  EXPECT_EQ(long_path(L"rel\\x").native(), L"\\\\?\\" + (fs::current_path() / L"rel\\x").native());
}
#else
TEST(LongPath, UnchangedOffWindows) {
  for (const char* path : {"/home/zo\xC3\xAB/mods", "relative/x", "/a/../b/"}) {
    EXPECT_EQ(long_path(path), fs::path(path)) << path;
  }
}
#endif

// A pack folder whose path passes 260 characters: the name search sees it, and the folders are made,
// written into, walked and removed.
TEST(LongPath, PackFoldersPastTwoHundredSixtyCharacters) {
  test::TempDir scratch;
  const fs::path folder = utf8_path("Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC folder " + std::string(30, 'x'));
  const fs::path top = scratch.path / folder;
  fs::path mods = top;
  for (int i = 1; i < 6; ++i) mods /= folder;
  const std::string name(60, 'M');
  const fs::path pack = mods / (name + "_Songcrate");
  const fs::path song = pack / "art" / "sound" / "music" / (std::string(80, 's') + "_bass.mp3");
  ASSERT_GT(path_utf8(song).size(), 300u);

  fs::create_directories(long_path(song.parent_path()));
  // Written under its plain path, as the passes write their files.
  ASSERT_TRUE(write_file_bytes(song, "id3"));
  const AvailableName found = find_available_name(name, mods);
  EXPECT_TRUE(found.versioned);
  EXPECT_EQ(found.name, name + "_v1");

  EXPECT_EQ(files_below(pack), std::vector<fs::path>{song.lexically_relative(pack)});
  EXPECT_EQ(test::read_file(long_path(song)), "id3");
  EXPECT_TRUE(remove_tree(top));
  EXPECT_FALSE(fs::exists(long_path(top)));
}

}  // namespace
}  // namespace songcrate

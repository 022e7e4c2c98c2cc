#include "common/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>
#include <string>

#include "support/files.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;

TEST(WriteFileAside, AFailedWriteLeavesTheEarlierFileAndNoTemporaryFile) {
  TempDir temp;
  const fs::path file = temp.path / "Song_data.json";
  ASSERT_TRUE(write_file_bytes(file, "earlier"));

  // The producer stops half way, as a download cut off after its first chunk does.
  EXPECT_FALSE(write_file_from(file, [](const FileSink& sink) { return sink("half of a new") && false; }));
  EXPECT_EQ(read_file(file), "earlier");
  EXPECT_EQ(names_in(temp.path), (std::vector<std::string>{"Song_data.json"}));

  // A folder in the file's place cannot be replaced.
  fs::create_directories(temp.path / "taken" / "inside");
  EXPECT_FALSE(write_file_bytes(temp.path / "taken", "x"));
  EXPECT_TRUE(fs::is_directory(temp.path / "taken" / "inside"));
  EXPECT_EQ(names_in(temp.path), (std::vector<std::string>{"Song_data.json", "taken"}));

  EXPECT_FALSE(write_file_bytes(temp.path / "missing" / "file", "x"));
  EXPECT_TRUE(write_file_bytes(file, "new"));
  EXPECT_EQ(read_file(file), "new");
  EXPECT_EQ(names_in(temp.path), (std::vector<std::string>{"Song_data.json", "taken"}));
}

TEST(WriteFileAside, AnyLegalNameCanBeWritten) {
  TempDir temp;
  const std::string longest(255, 'n');  // the longest name most file systems allow
  EXPECT_TRUE(write_file_bytes(temp.path / longest, "bytes"));
  EXPECT_EQ(read_file(temp.path / longest), "bytes");
  EXPECT_EQ(names_in(temp.path), (std::vector<std::string>{longest}));
}

}  // namespace
}  // namespace songcrate

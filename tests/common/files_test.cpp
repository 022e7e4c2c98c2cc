#include "common/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <system_error>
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

// The reason reaches the caller, whichever step failed, and nothing is left behind.
TEST(WriteFileAside, AFailedWriteGivesItsReason) {
  struct Case {
    const char* what;
    std::string reason;
    bool (*write)(const fs::path& folder, std::string* error);
  };
  const Case cases[] = {
      {"folder in the file's place", std::make_error_code(std::errc::is_a_directory).message(),
       [](const fs::path& folder, std::string* error) {
         fs::create_directories(folder / "taken" / "inside");
         return write_file_bytes(folder / "taken", "x", error);
       }},
      {"missing folder", std::make_error_code(std::errc::no_such_file_or_directory).message(),
       [](const fs::path& folder, std::string* error) {
         return write_file_bytes(folder / "missing" / "file", "x", error);
       }},
      {"producer stops", "its content could not be produced",
       [](const fs::path& folder, std::string* error) {
         return write_file_from(folder / "file", [](const FileSink& sink) { return sink("half") && false; }, {}, error);
       }},
      {"check refuses", "the written file was refused",
       [](const fs::path& folder, std::string* error) {
         return write_file_from(folder / "file", [](const FileSink& sink) { return sink("whole"); },
                                [](const fs::path&) { return false; }, error);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    std::string error;
    EXPECT_FALSE(c.write(temp.path, &error));
    EXPECT_EQ(error, c.reason);
    for (const auto& name : names_in(temp.path)) EXPECT_NE(name.front(), '~') << name;
  }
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

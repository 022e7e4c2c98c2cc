// The empty pack of a run given no address: its archive fails as any other does, with its ERROR line.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "driver/driver.h"
#include "support/files.h"
#include "support/run_context.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

// The mods folder is replaced by a file while the run waits for the address, so no archive can be written
// there: the run says why, as for a pack with songs, and ends without announcing an archive.
TEST(EmptyPack, AnArchiveThatFailsSaysWhy) {
  test::TempDir scratch;
  const fs::path mods = scratch.path / "mods";
  test::TestRun run;
  run.context.out.read_line = [&]() -> std::optional<std::string> {
    fs::rename(mods, scratch.path / "moved");
    test::write_file(mods, "not a folder");
    return std::string();
  };
  build_pack(run.context, "Mix", mods);

  const std::string before = "Songcrate structure created: Mix\n\nEnter YouTube Music playlist URL: \nNo URL provided\n"
                             "Creating ZIP archive...\n\nERROR: Failed to create ZIP: ";
  ASSERT_EQ(run.transcript.substr(0, before.size()), before) << run.transcript;
  const std::string reason = run.transcript.substr(before.size());
  EXPECT_GT(reason.size(), 1u);
  EXPECT_EQ(reason.find('\n'), reason.size() - 1) << "nothing follows the error line: " << reason;
  EXPECT_EQ(test::read_file(mods), "not a folder");
  EXPECT_FALSE(fs::exists(scratch.path / "moved" / "Mix_Songcrate.zip"));
}

}  // namespace
}  // namespace songcrate

#include "acquire/audio_pass.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/console_run.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names_of(const std::vector<fs::path>& paths) {
  std::vector<std::string> names;
  for (const auto& p : paths) names.push_back(path_utf8(p.filename()));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FilesNamedAfter, TitleAndFolderAreTakenLiterally) {
  // Brackets, stars and question marks in the folder and in the title are plain characters.
  const test::TempDir temp;
  const fs::path folder = temp.path / "Mix [a]*?";
  fs::create_directories(folder);
  const char* names[] = {
      "Hit [Live] *?.mp3",      // match
      "Hit [Live] *?.part.mp3", // match: further full stops are fine
      "Hit [Live] *?.",         // match: nothing after the full stop
      "Hit [Live] *?.webm",     // match (the caller filters extensions)
      "Hit L *x.mp3",           // what a wildcard reading would have matched
      "Hit [Live] *?x.mp3",     // no full stop right after the title
      "Hit [Live] *?",          // no full stop at all
      "hit [live] *?.mp3",      // letter case counts
  };
  for (const char* name : names) test::write_file(folder / utf8_path(name), "x");

  EXPECT_EQ(names_of(files_named_after(folder, "Hit [Live] *?")),
            (std::vector<std::string>{"Hit [Live] *?.", "Hit [Live] *?.mp3", "Hit [Live] *?.part.mp3",
                                      "Hit [Live] *?.webm"}));
  EXPECT_TRUE(files_named_after(folder, "AC/DC").empty());
  EXPECT_TRUE(files_named_after(folder / "missing", "Hit [Live] *?").empty());
}

}  // namespace
}  // namespace songcrate

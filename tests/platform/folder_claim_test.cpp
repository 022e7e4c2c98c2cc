// Claims on working folders: one holder at a time, and none once the holder has ended.
#include "platform/folder_claim.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "support/test_parent.h"
#endif

namespace songcrate {
namespace {

namespace fs = std::filesystem;

// A second claim while the first lives is refused and changes nothing; once the first is let go, the folder
// is claimed again with what the first left in it, to be emptied or removed by the new holder.
TEST(FolderClaim, OneHolderAtATime) {
  test::TempDir temp;
  const fs::path folder = temp.path / "mods" / "Mix_Songcrate.tmp";
  ClaimAttempt first = claim_folder(folder);
  ASSERT_EQ(first.outcome, ClaimOutcome::claimed) << first.error;
  test::write_file(folder / "art" / "song.mp3", "half a song");

  const ClaimAttempt second = claim_folder(folder);
  EXPECT_EQ(second.outcome, ClaimOutcome::held_elsewhere);
  EXPECT_EQ(test::read_file(folder / "art" / "song.mp3"), "half a song");

  first.claim = FolderClaim();
  ClaimAttempt again = claim_folder(folder);
  ASSERT_EQ(again.outcome, ClaimOutcome::claimed) << again.error;
  EXPECT_EQ(test::read_file(folder / "art" / "song.mp3"), "half a song");
  EXPECT_TRUE(empty_claimed_folder(again.claim));
  EXPECT_EQ(test::names_in(folder), std::vector<std::string>{std::string(claim_lock_file_name)});
  // Still held while emptied: another run cannot take it in between.
  EXPECT_EQ(claim_folder(folder).outcome, ClaimOutcome::held_elsewhere);

  test::write_file(folder / "vehicles" / "script.lua", "x");
  EXPECT_TRUE(remove_claimed_folder(again.claim));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(again.claim.folder.empty());
  // Nothing is held any more.
  ClaimAttempt after = claim_folder(folder);
  EXPECT_EQ(after.outcome, ClaimOutcome::claimed) << after.error;
  EXPECT_TRUE(remove_claimed_folder(after.claim));
}

// The exit at an interrupt removes the folder this process holds, its lock file with it.
TEST(FolderClaim, TheExitAtAnInterruptRemovesAHeldFolder) {
  test::TempDir temp;
  const fs::path folder = temp.path / "Mix_Songcrate.tmp";
  ClaimAttempt held = claim_folder(folder);
  ASSERT_EQ(held.outcome, ClaimOutcome::claimed) << held.error;
  test::write_file(folder / "parts" / "1.zip", "part");
  remove_folder_at_exit(folder);
  EXPECT_FALSE(fs::exists(folder));
}

// A folder that is not a folder cannot be claimed, and says why.
TEST(FolderClaim, FailsWithTheReason) {
  test::TempDir temp;
  test::write_file(temp.path / "file", "in the way");
  const ClaimAttempt attempt = claim_folder(temp.path / "file" / "Mix_Songcrate.tmp");
  EXPECT_EQ(attempt.outcome, ClaimOutcome::failed);
  EXPECT_NE(attempt.error.find("Mix_Songcrate.tmp"), std::string::npos) << attempt.error;
}

#ifndef _WIN32
// A lock file that is no file (a folder, a link, a pipe) is what no run ever locks: nobody holds the folder
// through it, so it is cleared and the folder claimed, with what the leftover holds still there to clear. A
// link goes without what it leads to.
TEST(FolderClaim, ALockFileThatIsNoFileIsCleared) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& lock, const fs::path& elsewhere);
  };
  const Case cases[] = {
      {"a folder", [](const fs::path& lock, const fs::path&) { test::write_file(lock / "inside" / "x", "x"); }},
      {"a link to a file",
       [](const fs::path& lock, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "kept.txt", lock); }},
      {"a link to a folder", [](const fs::path& lock, const fs::path& elsewhere) { fs::create_directory_symlink(elsewhere, lock); }},
      {"a link to nothing", [](const fs::path& lock, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "none", lock); }},
      {"a pipe", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir temp;
    const fs::path folder = temp.path / "Mix_Songcrate.tmp";
    const fs::path elsewhere = temp.path / "elsewhere";
    test::write_file(elsewhere / "kept.txt", "not the program's");
    test::write_file(folder / "art" / "song.mp3", "half a song");
    const fs::path lock = folder / std::string(claim_lock_file_name);
    c.make(lock, elsewhere);

    ClaimAttempt attempt = claim_folder(folder);
    ASSERT_EQ(attempt.outcome, ClaimOutcome::claimed) << attempt.error;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    EXPECT_EQ(test::read_file(folder / "art" / "song.mp3"), "half a song");
    EXPECT_EQ(test::read_file(elsewhere / "kept.txt"), "not the program's");
    // Held as any claim is.
    EXPECT_EQ(claim_folder(folder).outcome, ClaimOutcome::held_elsewhere);
    EXPECT_TRUE(remove_claimed_folder(attempt.claim));
    EXPECT_EQ(test::names_in(elsewhere), std::vector<std::string>{"kept.txt"});
  }
}

// The claim of another process lasts while it runs and ends with it, even when it is killed outright.
TEST(FolderClaim, EndsWithTheProcessThatHoldsIt) {
  test::TempDir temp;
  const fs::path folder = temp.path / "Mix_Songcrate.tmp";
  const fs::path pid_file = temp.path / "holder.pid";
  test::TestParent holder({"claim", pid_file.string(), folder.string()});
  const std::string pid = test::first_line_when_written(pid_file);
  ASSERT_FALSE(pid.empty());
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(folder / "claimed"); }));
  EXPECT_EQ(claim_folder(folder).outcome, ClaimOutcome::held_elsewhere);

  ASSERT_TRUE(test::send_signal("KILL", pid));
  holder.thread.join();
  ClaimAttempt after = claim_folder(folder);
  EXPECT_EQ(after.outcome, ClaimOutcome::claimed) << after.error;
  EXPECT_EQ(test::read_file(folder / "claimed"), "claimed\n");
}
#endif

}  // namespace
}  // namespace songcrate

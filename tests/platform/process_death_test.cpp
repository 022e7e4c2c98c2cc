// Children of a program that is killed outright, with no chance to clean up.
#include "platform/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <string>

#include "support/files.h"
#include "support/test_parent.h"

namespace songcrate {
namespace {

TEST(RunProcess, ChildrenDieWithAKilledProgram) {
  test::TempDir temp;
  const auto parent_pid_file = temp.path / "parent.pid";
  const auto child_pid_file = temp.path / "child.pid";
  test::TestParent parent({"run", parent_pid_file.string(), "sh", "-c", "echo $$ > \"$0\"; exec sleep 60",
                           child_pid_file.string()});
  const std::string parent_pid = test::first_line_when_written(parent_pid_file);
  const std::string child_pid = test::first_line_when_written(child_pid_file);
  ASSERT_FALSE(parent_pid.empty());
  ASSERT_FALSE(child_pid.empty());

  ASSERT_TRUE(test::send_signal("KILL", parent_pid));
  parent.thread.join();

  EXPECT_EQ(parent.exit_code, 128 + 9);
  EXPECT_TRUE(test::process_ends(child_pid));
  test::send_signal("KILL", child_pid);  // whatever the outcome, nothing is left running
}

// What the child starts (yt-dlp's ffmpeg) goes too: the kernel would leave it running.
TEST(RunProcess, GrandchildrenDieWithAKilledProgram) {
  test::TempDir temp;
  const auto parent_pid_file = temp.path / "parent.pid";
  const auto grandchild_pid_file = temp.path / "grandchild.pid";
  test::TestParent parent({"run", parent_pid_file.string(), "sh", "-c", "sleep 60 & echo $! > \"$0\"; wait",
                           grandchild_pid_file.string()});
  const std::string parent_pid = test::first_line_when_written(parent_pid_file);
  const std::string grandchild_pid = test::first_line_when_written(grandchild_pid_file);
  ASSERT_FALSE(parent_pid.empty());
  ASSERT_FALSE(grandchild_pid.empty());

  ASSERT_TRUE(test::send_signal("KILL", parent_pid));
  parent.thread.join();

  EXPECT_EQ(parent.exit_code, 128 + 9);
  EXPECT_TRUE(test::process_ends(grandchild_pid));
  test::send_signal("KILL", grandchild_pid);  // whatever the outcome, nothing is left running
}

}  // namespace
}  // namespace songcrate
#endif

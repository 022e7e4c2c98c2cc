// Driving tests/support/test_parent.cpp, the program the tests kill while it works (POSIX only).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace songcrate::test {

// Runs the program with `args` on a thread of its own until it ends; the exit code is set then.
struct TestParent {
  explicit TestParent(const std::vector<std::string>& args);
  ~TestParent();
  TestParent(const TestParent&) = delete;
  TestParent& operator=(const TestParent&) = delete;
  std::optional<int> exit_code;  // as run_process gives it
  std::thread thread;
};

// Waits (at most 20 seconds) until `ready` is true; false if it never is.
bool wait_until(const std::function<bool()>& ready);

// The file's first line once it has a whole one, waiting as wait_until does; empty if none comes.
std::string first_line_when_written(const std::filesystem::path& file);

// Sends the signal (a name such as "KILL") to the process; false when it could not be sent.
bool send_signal(const std::string& signal, const std::string& pid);

// True once the process is gone or a zombie, waiting as wait_until does.
bool process_ends(const std::string& pid);

}  // namespace songcrate::test

// The process layer's bound on silence and its merged error stream.
#include "platform/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace songcrate {
namespace {

using namespace std::chrono_literals;

// The limit counts from the last output, not from the start: a child that keeps writing outlives it.
TEST(RunProcessBounds, SilenceLimit) {
  struct Case {
    const char* what;
    const char* script;
    ProcessStatus status;
    std::size_t lines;
  };
  const std::vector<Case> cases = {
      {"silent after one line", "echo a; exec sleep 30", ProcessStatus::timed_out, 1},
      {"steady writer", "for i in 1 2 3 4 5 6 7 8; do echo $i; sleep 0.2; done", ProcessStatus::exited, 8},
  };
  for (const auto& c : cases) {
    std::size_t lines = 0;
    ProcessOptions options;
    options.silence_limit = 700ms;
    options.on_stdout_line = [&](std::string_view) { ++lines; };
    const auto started = std::chrono::steady_clock::now();
    const ProcessResult result = run_process("sh", {"-c", c.script}, options);
    EXPECT_EQ(result.status, c.status) << c.what;
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << c.what;
  }
}

// Time the program spends handling a line is not the child's silence: a slow handler (a retry, a cover
// download) must not get a child killed that is still writing.
TEST(RunProcessBounds, TimeInTheHandlersIsNotSilence) {
  std::vector<std::string> lines;
  ProcessOptions options;
  options.silence_limit = 500ms;
  options.on_stdout_line = [&](std::string_view line) {
    lines.emplace_back(line);
    if (line == "slow") std::this_thread::sleep_for(900ms);
  };
  const ProcessResult result = run_process("sh", {"-c", "echo slow; sleep 0.2; echo after"}, options);
  EXPECT_EQ(result.status, ProcessStatus::exited);
  EXPECT_EQ(lines, (std::vector<std::string>{"slow", "after"}));
}

// A run whose handlers ask it to stop ends there, the child killed, whatever it would still have written.
TEST(RunProcessBounds, StopRequestedEndsTheRun) {
  std::vector<std::string> lines;
  ProcessOptions options;
  options.on_stdout_line = [&](std::string_view line) { lines.emplace_back(line); };
  options.stop_requested = [&] { return !lines.empty() && lines.back() == "enough"; };
  const ProcessResult result = run_process("sh", {"-c", "echo one; sleep 0.2; echo enough; sleep 0.2; echo more; exec sleep 30"}, options);
  EXPECT_EQ(result.status, ProcessStatus::stopped);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "enough"}));
}

TEST(RunProcessBounds, ErrorLinesArriveAmongOutputLinesInOrder) {
  std::vector<std::string> lines;
  ProcessOptions options;
  options.capture_stderr = true;
  options.stderr_into_stdout = true;
  options.on_stdout_line = [&](std::string_view line) { lines.emplace_back(line); };
  const ProcessResult result = run_process("sh", {"-c", "echo one; echo two >&2; echo three; echo four >&2"}, options);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "four"}));
  EXPECT_EQ(result.err, "");
}

}  // namespace
}  // namespace songcrate
#endif

#include "platform/process.h"
#include "support/captured_output.h"
#include "support/environment.h"
#include "support/fake_programs.h"
#include "support/files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace songcrate {
namespace {

using namespace std::chrono_literals;

ProcessResult run_shell(const std::string& script, ProcessOptions options = {}) {
  return run_process("sh", {"-c", script}, options);
}

// A killed process needs a moment to finish dying; one that was never killed stays alive for an hour.
bool process_dies(pid_t pid) {
  for (int attempt = 0; attempt < 3000; ++attempt) {
    if (test::process_is_dead(pid)) return true;
    ::usleep(10'000);
  }
  return false;
}

TEST(RunProcess, ProgramThatCannotStart) {
  test::TempDir scratch;
  const auto& folder = scratch.path;
  auto not_executable = folder / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
  const std::string programs[] = {"songcrate-test-no-such-program", not_executable.string(), folder.string()};
  for (const auto& program : programs) {
    ProcessResult result = run_process(program, {"-version"});
    EXPECT_EQ(result.status, ProcessStatus::could_not_start) << program;
    EXPECT_FALSE(result.succeeded()) << program;
    EXPECT_NE(result.error.find(program), std::string::npos) << result.error;
  }
  std::filesystem::remove_all(folder);
}

TEST(RunProcess, ExitStatuses) {
  struct Case {
    const char* script;
    std::chrono::milliseconds time_limit;
    int exit_code;
  };
  const Case cases[] = {
      {"exit 0", 0ms, 0},
      {"exit 3", 0ms, 3},
      {"exit 255", 60s, 255},
      {"kill -TERM $$", 0ms, 128 + SIGTERM},
      {"kill -KILL $$", 60s, 128 + SIGKILL},
      // Output closed early, then a late exit: the status still comes from the child, within the limit.
      {"exec >&-; sleep 0.2; exit 4", 60s, 4},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.time_limit = c.time_limit;
    ProcessResult result = run_shell(c.script, options);
    EXPECT_EQ(result.status, ProcessStatus::exited) << c.script;
    EXPECT_EQ(result.exit_code, c.exit_code) << c.script;
    EXPECT_EQ(result.succeeded(), c.exit_code == 0) << c.script;
  }
}

// The grandchild keeps the output pipe open and outlives any reasonable test run: only killing the whole group
// at the limit lets the call return at all.
TEST(RunProcess, TimeOutKillsEverythingTheChildStarted) {
  test::TempDir scratch;
  const auto& folder = scratch.path;
  struct Case {
    const char* name;
    std::string script;
    bool capture_stderr;
    bool stream;
  };
  const Case cases[] = {
      {"pipe held by grandchild", "sleep 3600 & echo $! > \"$1\"; sleep 3600", false, false},
      {"stderr held by grandchild", "sleep 3600 >/dev/null & echo $! > \"$1\"; exec >/dev/null; sleep 3600", true, false},
      {"output closed, child lingers", "sleep 3600 >/dev/null & echo $! > \"$1\"; exec >&-; sleep 3600", false, false},
      {"endless output", "sleep 3600 >/dev/null & echo $! > \"$1\"; exec yes", false, true},
  };
  for (const auto& c : cases) {
    auto pid_file = folder / "grandchild.pid";
    std::filesystem::remove(pid_file);
    ProcessOptions options;
    options.time_limit = 1s;
    options.capture_stderr = c.capture_stderr;
    std::size_t streamed = 0;
    if (c.stream) options.on_stdout_chunk = [&](std::string_view chunk) { streamed += chunk.size(); };
    ProcessResult result = run_process("sh", {"-c", c.script, "sh", pid_file.string()}, options);
    EXPECT_EQ(result.status, ProcessStatus::timed_out) << c.name;
    EXPECT_FALSE(result.succeeded()) << c.name;
    if (c.stream) {
      EXPECT_GT(streamed, 0u) << c.name;
    }

    std::ifstream in(pid_file);
    pid_t grandchild = 0;
    in >> grandchild;
    ASSERT_GT(grandchild, 0) << c.name;
    EXPECT_TRUE(process_dies(grandchild)) << c.name << ": grandchild " << grandchild << " still running";
  }
  std::filesystem::remove_all(folder);
}

TEST(RunProcess, LargeOutputCapturedWhole) {
  constexpr std::size_t size = 52428800;
  ProcessResult result = run_process("head", {"-c", std::to_string(size), "/dev/zero"});
  ASSERT_TRUE(result.succeeded());
  ASSERT_EQ(result.out.size(), size);
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\0'), static_cast<std::ptrdiff_t>(size));
}

TEST(RunProcess, ChunksArriveInOrderAndNothingIsCaptured) {
  ProcessResult whole = run_process("seq", {"1", "200000"});
  ASSERT_TRUE(whole.succeeded());

  std::string joined;
  std::size_t chunks = 0;
  ProcessOptions options;
  options.on_stdout_chunk = [&](std::string_view chunk) {
    EXPECT_FALSE(chunk.empty());
    joined.append(chunk);
    ++chunks;
  };
  ProcessResult streamed = run_process("seq", {"1", "200000"}, options);
  ASSERT_TRUE(streamed.succeeded());
  EXPECT_EQ(joined, whole.out);
  EXPECT_GT(chunks, 1u);
  EXPECT_TRUE(streamed.out.empty());
}

TEST(RunProcess, LinesStreamedInOrder) {
  const std::string long_line(200000, 'a');
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"plain", "printf 'one\\ntwo\\nthree\\n'", {"one", "two", "three"}},
      {"last line unterminated", "printf 'one\\ntwo'", {"one", "two"}},
      {"empty lines kept", "printf '\\n\\nx\\n\\n'", {"", "", "x", ""}},
      {"CR LF breaks", "printf 'dos\\r\\nunix\\ncr\\rinside\\r\\n'", {"dos", "unix", "cr\rinside"}},
      {"nothing", "true", {}},
      {"line longer than a read", "head -c 200000 /dev/zero | tr '\\0' a; printf '\\nend'", {long_line, "end"}},
      {"lines split across writes", "printf 'fir'; sleep 0.1; printf 'st\\nsec'; sleep 0.1; printf 'ond\\n'",
       {"first", "second"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    ProcessOptions options;
    options.on_stdout_line = [&](std::string_view line) { lines.emplace_back(line); };
    ProcessResult result = run_shell(c.script, options);
    EXPECT_TRUE(result.succeeded()) << c.name;
    EXPECT_EQ(lines, c.lines) << c.name;
    EXPECT_TRUE(result.out.empty()) << c.name;
  }
}

TEST(RunProcess, OutputAndErrorCapturedOrDiscarded) {
  struct Case {
    bool capture_stdout;
    bool capture_stderr;
    const char* out;
    const char* err;
  };
  const Case cases[] = {
      {true, true, "to out\n", "to err\n"},
      {true, false, "to out\n", ""},
      {false, true, "", "to err\n"},
      {false, false, "", ""},
  };
  for (const auto& c : cases) {
    ProcessOptions options;
    options.capture_stdout = c.capture_stdout;
    options.capture_stderr = c.capture_stderr;
    ProcessResult result = run_shell("echo 'to out'; echo 'to err' >&2; exit 2", options);
    EXPECT_EQ(result.status, ProcessStatus::exited);
    EXPECT_EQ(result.exit_code, 2);
    EXPECT_EQ(result.out, c.out) << c.capture_stdout << c.capture_stderr;
    EXPECT_EQ(result.err, c.err) << c.capture_stdout << c.capture_stderr;
  }
}

// A child that shares the console writes to this process's own standard output and error, which it
// inherits, whatever the reading options ask.
TEST(RunProcess, SharedConsoleTakesTheChildsOutput) {
  ProcessOptions options;
  options.share_console = true;
  options.capture_stderr = true;
  options.on_stdout_line = [](std::string_view line) { ADD_FAILURE() << "read a line: " << line; };
  ProcessResult result;
  const test::CapturedOutput shared =
      test::captured_output([&] { result = run_shell("echo shown; echo warned >&2; exit 3", options); });
  const std::string& out = shared.out;
  const std::string& err = shared.err;
  EXPECT_EQ(result.status, ProcessStatus::exited);
  EXPECT_EQ(result.exit_code, 3);
  EXPECT_EQ(out, "shown\n");
  EXPECT_EQ(err, "warned\n");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST(RunProcess, StandardInputIsEmpty) {
  ProcessResult result = run_process("wc", {"-c"});
  ASSERT_TRUE(result.succeeded());
  EXPECT_EQ(result.out, "0\n");
}

TEST(RunProcess, EnvironmentOverridesSeenByChild) {
  const test::EnvironmentOverride inherited({{"SONGCRATE_TEST_INHERITED", "inherited"},
                                             {"SONGCRATE_TEST_REPLACED", "old"},
                                             {"SONGCRATE_TEST_ADDED", std::nullopt}});
  ProcessOptions options;
  options.environment = {{"SONGCRATE_TEST_REPLACED", "new value"},
                         {"SONGCRATE_TEST_ADDED", "first"},
                         {"SONGCRATE_TEST_ADDED", "caf\xC3\xA9 = 1"}};
  ProcessResult result = run_process("env", {}, options);
  ASSERT_TRUE(result.succeeded());

  std::vector<std::string> ours;
  std::size_t start = 0;
  while (start < result.out.size()) {
    std::size_t end = result.out.find('\n', start);
    std::string line = result.out.substr(start, end - start);
    if (line.rfind("SONGCRATE_TEST_", 0) == 0) ours.push_back(line);
    start = end == std::string::npos ? result.out.size() : end + 1;
  }
  std::sort(ours.begin(), ours.end());
  const std::vector<std::string> expected = {"SONGCRATE_TEST_ADDED=caf\xC3\xA9 = 1",
                                             "SONGCRATE_TEST_INHERITED=inherited",
                                             "SONGCRATE_TEST_REPLACED=new value"};
  EXPECT_EQ(ours, expected);
}

TEST(RunProcess, ThrowingCallbackLeavesNoChildBehind) {
  test::TempDir scratch;
  const auto& folder = scratch.path;
  auto pid_file = folder / "child.pid";
  ProcessOptions options;
  options.on_stdout_line = [](std::string_view) { throw std::runtime_error("stop"); };
  EXPECT_THROW(run_process("sh", {"-c", "echo $$ > \"$1\"; echo line; exec sleep 3600", "sh", pid_file.string()},
                           options),
               std::runtime_error);
  std::ifstream in(pid_file);
  pid_t child = 0;
  in >> child;
  ASSERT_GT(child, 0);
  EXPECT_TRUE(process_dies(child));
  std::filesystem::remove_all(folder);
}

TEST(RunProcess, ArgumentsArriveIntact) {
  const std::string arguments[] = {
      "two words",
      "",
      "say \"hi\" and 'bye'",
      "back\\slash\\\\ trailing\\",
      "$HOME * ; | & `x` $(y)",
      "caf\xC3\xA9 \xF0\x9F\x8E\xB5 \xE6\x97\xA5\xE6\x9C\xAC",
      "line\nbreak\ttab",
  };
  for (const auto& argument : arguments) {
    ProcessResult result = run_process("printf", {"%s", argument});
    EXPECT_TRUE(result.succeeded()) << argument;
    EXPECT_EQ(result.out, argument);
  }
}

}  // namespace
}  // namespace songcrate
#endif

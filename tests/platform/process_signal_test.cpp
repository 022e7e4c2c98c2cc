// What the process layer does with an interrupt, termination or hang-up signal (POSIX only).
#include "platform/process.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/files.h"
#include "support/test_parent.h"

namespace songcrate {
namespace {

constexpr int forwarded_signals[] = {SIGINT, SIGTERM, SIGHUP};

using Handler = void (*)(int);

// A handler of the program's own, which the process layer must give back.
void program_handler(int) {}

Handler handler_of(int signal_number) {
  struct sigaction action {};
  ::sigaction(signal_number, nullptr, &action);
  return action.sa_handler;
}

void set_handler(int signal_number, Handler handler) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

// Puts back this process's own dispositions of the forwarded signals when the test is over.
struct SavedDispositions {
  struct sigaction saved[std::size(forwarded_signals)]{};
  SavedDispositions() {
    for (std::size_t i = 0; i < std::size(forwarded_signals); ++i)
      ::sigaction(forwarded_signals[i], nullptr, &saved[i]);
  }
  ~SavedDispositions() {
    for (std::size_t i = 0; i < std::size(forwarded_signals); ++i)
      ::sigaction(forwarded_signals[i], &saved[i], nullptr);
  }
};

// The file's lines, sorted; none when it is missing.
std::vector<std::string> sorted_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Each child writes its id when it starts and again when the signal reaches it. Every child must have had
// the signal, not merely died with the program, and the program must end the way the signal ends it: with 40
// children running at once on as many threads (more than the fixed table of 32 the layer once kept), and with
// one run started from the output handler of another, whose thread then waits on the inner child only.
TEST(RunProcessSignals, EveryRunningChildGetsTheSignalBeforeTheProgramEnds) {
  const std::string script =
      "trap 'echo $$ >> \"$2\"; exit 0' INT TERM HUP; echo $$ >> \"$1\"; echo started; sleep 60";
  struct Case {
    const char* what;
    std::vector<std::string> mode;  // the test parent's mode and its count, without the pid file
    std::size_t children;
    const char* signal;
    int number;
  };
  const Case cases[] = {
      {"40 at once", {"many", "40"}, 40, "TERM", SIGTERM},
      {"40 at once", {"many", "40"}, 40, "INT", SIGINT},
      {"40 at once", {"many", "40"}, 40, "HUP", SIGHUP},
      {"one inside the other's handler", {"nested"}, 2, "TERM", SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", " + c.signal);
    test::TempDir temp;
    const auto pid_file = temp.path / "parent.pid";
    const auto started = temp.path / "started";
    const auto signalled = temp.path / "signalled";
    std::vector<std::string> args{c.mode.front(), pid_file.string()};
    args.insert(args.end(), c.mode.begin() + 1, c.mode.end());
    args.insert(args.end(), {"sh", "-c", script, "sh", started.string(), signalled.string()});
    test::TestParent parent(args);
    const std::string parent_pid = test::first_line_when_written(pid_file);
    ASSERT_FALSE(parent_pid.empty());
    ASSERT_TRUE(test::wait_until([&] { return sorted_lines(started).size() == c.children; }));

    ASSERT_TRUE(test::send_signal(c.signal, parent_pid));
    parent.thread.join();

    EXPECT_EQ(parent.exit_code, 128 + c.number);
    EXPECT_EQ(sorted_lines(signalled), sorted_lines(started));
    for (const std::string& pid : sorted_lines(started)) EXPECT_TRUE(test::process_ends(pid)) << pid;
  }
}

// A program building a pack folder may be interrupted while it works in-process, with no child and no hold:
// it still ends as the signal asks, and the folder goes first.
TEST(RunProcessSignals, AnInterruptWithNoChildRemovesTheWatchedFolder) {
  for (const auto& [name, number] : {std::pair{"INT", SIGINT}, std::pair{"TERM", SIGTERM}, std::pair{"HUP", SIGHUP}}) {
    SCOPED_TRACE(name);
    test::TempDir temp;
    const auto pid_file = temp.path / "parent.pid";
    const auto folder = temp.path / "Mix_Songcrate.tmp";
    test::write_file(folder / "art" / "sound" / "music" / "A.mp3", "partly written");
    test::TestParent parent({"busy", pid_file.string(), folder.string()});
    const std::string parent_pid = test::first_line_when_written(pid_file);
    ASSERT_FALSE(parent_pid.empty());
    ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(folder / "watched"); }));

    ASSERT_TRUE(test::send_signal(name, parent_pid));
    parent.thread.join();

    EXPECT_EQ(parent.exit_code, 128 + number);
    EXPECT_FALSE(std::filesystem::exists(folder));
  }
}

// The layer's handler is there only while a child runs; before and after, the program's own disposition
// holds, whatever it is. A signal the program ignores stays ignored throughout, as it would without children.
TEST(RunProcessSignals, TheProgramsOwnHandlingIsBackOnceNoChildRuns) {
  const SavedDispositions saved;
  struct Case {
    const char* what;
    Handler previous;
    bool replaced_while_running;
  };
  const Case cases[] = {
      {"default action", SIG_DFL, true},
      {"the program's own handler", program_handler, true},
      {"ignored", SIG_IGN, false},
  };
  for (const Case& c : cases) {
    for (int signal_number : forwarded_signals) set_handler(signal_number, c.previous);
    std::vector<Handler> while_running;
    ProcessOptions options;
    options.on_stdout_line = [&](std::string_view) {
      for (int signal_number : forwarded_signals) while_running.push_back(handler_of(signal_number));
    };
    ASSERT_TRUE(run_process("echo", {"running"}, options).succeeded()) << c.what;
    ASSERT_EQ(while_running.size(), std::size(forwarded_signals)) << c.what;
    for (std::size_t i = 0; i < std::size(forwarded_signals); ++i) {
      const int signal_number = forwarded_signals[i];
      SCOPED_TRACE(std::string(c.what) + ", " + ::strsignal(signal_number));
      EXPECT_EQ(while_running[i] != c.previous, c.replaced_while_running);
      EXPECT_EQ(handler_of(signal_number), c.previous);
    }
  }
}

// An interrupt hold needs the handler too: it stays past the child's end until the hold goes.
TEST(RunProcessSignals, AHoldKeepsTheHandlerUntilItGoes) {
  const SavedDispositions saved;
  for (int signal_number : forwarded_signals) set_handler(signal_number, program_handler);
  {
    const InterruptHold hold;
    EXPECT_NE(handler_of(SIGTERM), program_handler);
    ASSERT_TRUE(run_process("true", {}).succeeded());
    EXPECT_NE(handler_of(SIGTERM), program_handler);
    EXPECT_FALSE(interrupt_pending());
  }
  for (int signal_number : forwarded_signals)
    EXPECT_EQ(handler_of(signal_number), program_handler) << ::strsignal(signal_number);
}

}  // namespace
}  // namespace songcrate
#endif

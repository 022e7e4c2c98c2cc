// Starts outside programs by name through PATH with an argument list (never a shell) and awaits them.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace songcrate {

enum class ProcessStatus {
  exited,           // the child ran and ended; see exit_code
  could_not_start,  // the program was not found or could not be started; see error
  timed_out,        // the time limit passed; the child and everything it started were killed and reaped
  stopped,          // stop_requested said so; the child and everything it started were killed and reaped
};

struct ProcessOptions {
  // Bound on the whole run of the child; zero means none.
  std::chrono::milliseconds time_limit{0};
  // Standard output: handed chunk by chunk to on_stdout_chunk when set, else line by line (without the
  // line break; a last unterminated line too) to on_stdout_line when set, else kept whole in
  // ProcessResult::out when capture_stdout is on, else discarded. Callbacks run on the calling thread.
  std::function<void(std::string_view)> on_stdout_chunk;
  std::function<void(std::string_view)> on_stdout_line;
  bool capture_stdout = true;
  // Standard error is kept whole in ProcessResult::err when on, else discarded.
  bool capture_stderr = false;
  // Standard error goes into standard output's stream instead, so lines of both arrive in the order
  // written; capture_stderr is then ignored.
  bool stderr_into_stdout = false;
  // Bound on a silence: a child that writes nothing for this long is killed like one past its time limit
  // (status timed_out); zero means none. Only time spent waiting for the child counts, not time spent in
  // the callbacks above.
  std::chrono::milliseconds silence_limit{0};
  // Asked after every piece of output is handed on, and about ten times a second while the child is silent;
  // true ends the run at once, the child and everything it started killed (status stopped).
  std::function<bool()> stop_requested;
  // The child's current folder; empty: this process's.
  std::filesystem::path working_folder;
  // Variables set (or replaced) in the child's environment; the rest is inherited.
  std::vector<std::pair<std::string, std::string>> environment;
  // Standard output and error go to this process's own (the console) instead of being read; the stdout
  // callbacks and both captures are then unused.
  bool share_console = false;
};

struct ProcessResult {
  ProcessStatus status = ProcessStatus::could_not_start;
  // The child's exit status, present exactly when status is exited; a child killed by a signal gives 128 + signal.
  std::optional<int> exit_code;
  std::string out;
  std::string err;
  std::string error;  // why the child could not be started
  // With could_not_start: the program was found but the system refused to start it (access denied, or on
  // Windows an antivirus program's verdict), which a missing program never gives.
  bool refused = false;

  bool succeeded() const { return status == ProcessStatus::exited && exit_code == 0; }
};

// Runs `program` (looked up on PATH) with `args` (not including the program name), standard input from the
// null device, and waits for it; never throws for a failing child, the status says what happened. Our
// standard output is flushed first, so what was written before is seen while the child runs. On POSIX an
// interrupt, termination or hang-up signal that comes while a child runs, and that the program does not
// ignore, is passed on to every running child's group as soon as a run waiting for its child notices it (a
// run busy in one of its callbacks notices once the callback returns); the program ends as the signal asks
// once every child is reaped. While no child runs, no InterruptHold lives and remove_at_interrupt names no
// folder, the program's own handling of these signals applies. On Linux the child is killed when this
// program dies, however it dies (Windows puts it in a job that ends with the program). Runs may go on in
// several threads at once.
[[nodiscard]] ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

// While one lives, an interrupt (Ctrl+C, termination or hang-up; on Windows also the console window being
// closed) does not end the program at once but makes interrupt_pending() true, so that the holder can stop
// and remove what it was writing; the program then ends, as the interrupt asks, when the last hold goes
// and no child runs any more. Children still get the interrupt (on POSIX as soon as a run notices it).
// Never fails.
struct InterruptHold {
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
};

// True once an interrupt has come during a hold; never fails.
bool interrupt_pending();

// Forgets a Ctrl+C that came during a hold, so that the program goes on when the hold goes: for a step the
// user may skip (an update at start-up). A termination, hang-up or closed console window is kept and still
// ends the program. True when there was a Ctrl+C to forget; never fails.
bool forget_interrupt();

// A folder to remove, as far as can be, when an interrupt ends the program (the pack an unfinished run was
// building); an empty path names none. While one is named, an interrupt ends the program whatever it is
// doing, children or not (a hold still defers the end), and every running child is ended first. Never fails.
void remove_at_interrupt(const std::filesystem::path& folder);

}  // namespace songcrate

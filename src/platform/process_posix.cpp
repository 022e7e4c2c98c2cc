#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/process.h"
#include "platform/process_output.h"
#include "platform/process_shared.h"

extern char** environ;

namespace songcrate {

namespace {

constexpr std::size_t read_chunk_size = 64 * 1024;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int value) : fd(value) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd = other.fd;
      other.fd = -1;
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    // close() is not retried on EINTR: on Linux the descriptor is gone either way.
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool open() const { return fd >= 0; }
};

// Children run in their own process groups, so a Ctrl-C or a termination reaches only this program; the
// groups of the children still running are kept here for the handler to pass the signal on to. Plain atomics,
// since a signal handler may read them at any moment.
std::array<std::atomic<pid_t>, 32> running_children{};

// Holds made and not yet released, and the interrupt that came during one (0 for none).
std::atomic<int> interrupt_holds{0};
std::atomic<int> held_interrupt{0};

void forward_and_end(int signal_number) {
  for (auto& slot : running_children) {
    pid_t pid = slot.load();
    if (pid > 0) ::kill(-pid, signal_number);
  }
  for (auto& slot : running_children) {
    pid_t pid = slot.load();
    if (pid <= 0) continue;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // The holder cleans up first; releasing the hold then ends the program.
  if (interrupt_holds.load() > 0) {
    held_interrupt.store(signal_number);
    return;
  }
  // Ends the program the way the signal would have, now that no child is left behind.
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void install_signal_forwarding() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction action {};
      action.sa_handler = forward_and_end;
      sigemptyset(&action.sa_mask);
      ::sigaction(signal_number, &action, nullptr);
    }
  });
}

void remember_child(pid_t pid) {
  for (auto& slot : running_children) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void forget_child(pid_t pid) {
  for (auto& slot : running_children) {
    pid_t expected = pid;
    if (slot.compare_exchange_strong(expected, 0)) return;
  }
}

// Holds the forwarded signals back between starting a child and remembering it, so none can slip past.
struct ForwardedSignalsBlocked {
  sigset_t previous;
  ForwardedSignalsBlocked() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&blocked, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  }
  ~ForwardedSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  ForwardedSignalsBlocked(const ForwardedSignalsBlocked&) = delete;
  ForwardedSignalsBlocked& operator=(const ForwardedSignalsBlocked&) = delete;
};

// Kills and reaps the child's whole group unless the run got to reap it normally, so a callback that throws
// never leaves a child (or its descendants) behind.
struct ChildGuard {
  pid_t pid = -1;
  ChildGuard() = default;
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      forget_child(pid);
    }
  }
};

std::string error_text(int code) {
  char buffer[256] = {};
  // The GNU variant may return a static string instead of filling the buffer; the XSI one returns an int.
  auto pick = [&](auto returned) -> std::string {
    if constexpr (std::is_same_v<decltype(returned), char*>) {
      return returned ? std::string(returned) : std::string(buffer);
    } else {
      return returned == 0 ? std::string(buffer) : "error " + std::to_string(code);
    }
  };
  return pick(::strerror_r(code, buffer, sizeof buffer));
}

// The inherited environment with the requested variables set or replaced; the strings back the pointer list.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string_view> inherited;
  for (char** entry = environ; entry && *entry; ++entry) inherited.emplace_back(*entry);
  return merged_environment(inherited, overrides, [](std::string_view a, std::string_view b) { return a == b; });
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Milliseconds until the deadline for poll(): -1 without one, never early.
int poll_timeout(const Deadline& deadline) {
  const auto left = time_left(deadline);
  if (!left) return -1;
  return left->count() > 1'000'000 ? 1'000'000 : static_cast<int>(left->count());
}

// A descriptor that becomes readable when the child ends, where the system offers one.
Fd open_pid_fd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return Fd(static_cast<int>(fd));
  }
#else
  (void)pid;
#endif
  return Fd();
}

// Reads what is there on `fd` straight into the end of the string; false at end of file or on a read error.
// Capacity grows fourfold: fresh pages are what a large capture costs, and capacity never written is never
// touched, so fewer, larger steps mean less copied memory.
bool read_into(int fd, std::string& target) {
  std::size_t old_size = target.size();
  if (target.capacity() < old_size + read_chunk_size) {
    target.reserve(std::max(old_size * 4, old_size + read_chunk_size));
  }
  target.resize(old_size + read_chunk_size);
  ssize_t got;
  do {
    got = ::read(fd, target.data() + old_size, read_chunk_size);
  } while (got < 0 && errno == EINTR);
  target.resize(old_size + (got > 0 ? static_cast<std::size_t>(got) : 0));
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  return got > 0;
}

bool read_into_callback(int fd, std::vector<char>& buffer, StdoutSink& sink) {
  ssize_t got;
  do {
    got = ::read(fd, buffer.data(), buffer.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  if (got <= 0) return false;
  sink.deliver(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  // Bulk output read as chunks: a child that writes small pieces would wake us for each one, which costs
  // both sides more than the data. Let the (enlarged) pipe fill a little before the next read.
  if (sink.options.on_stdout_chunk && static_cast<std::size_t>(got) < buffer.size() / 4) {
    timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  return true;
}

void wait_blocking(pid_t pid, int& status) {
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Waits for the child until the deadline; true when it was reaped.
bool wait_until(pid_t pid, const Deadline& deadline, int& status) {
  if (!deadline) {
    wait_blocking(pid, status);
    return true;
  }
  Fd pid_fd = open_pid_fd(pid);
  while (true) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;  // not our child any more; nothing left to wait for
    if (past(deadline)) return false;
    if (pid_fd.open()) {
      pollfd entry{pid_fd.fd, POLLIN, 0};
      ::poll(&entry, 1, poll_timeout(deadline));
    } else {
      // No exit notification on this system: look again shortly.
      timespec pause{0, 5'000'000};
      ::nanosleep(&pause, nullptr);
    }
  }
}

// The pipes of one run: the ends we read, and the ends the child writes, ours only until it has started.
struct Pipes {
  Fd out_read, out_write, err_read, err_write;
};

bool open_pipe(Fd& read_end, Fd& write_end, std::string* error) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    *error = "could not create a pipe: " + error_text(errno);
    return false;
  }
  read_end = Fd(ends[0]);
  write_end = Fd(ends[1]);
  return true;
}

// A pipe for each output stream the options read; false, with the reason, when one cannot be made.
bool open_pipes(const ProcessOptions& options, Pipes& pipes, std::string* error) {
  if (options.share_console) return true;
  if (options.on_stdout_chunk || options.on_stdout_line || options.capture_stdout) {
    if (!open_pipe(pipes.out_read, pipes.out_write, error)) return false;
#ifdef F_SETPIPE_SZ
    // Room for a child that writes faster than its output is read in chunks; a refusal is harmless.
    if (options.on_stdout_chunk) ::fcntl(pipes.out_read.fd, F_SETPIPE_SZ, 1 << 20);
#endif
  }
  if (options.stderr_into_stdout) return true;  // the child writes both streams into one pipe
  return !options.capture_stderr || open_pipe(pipes.err_read, pipes.err_write, error);
}

// What the child does between fork and exec, prepared beforehand: after a fork only async-signal-safe
// calls may be made, since another thread may have held the allocator's lock.
struct ChildSetup {
  const char* program;
  char* const* argv;
  char* const* envp;
  int out_fd;  // the pipe standard output goes to; -1 for none
  int err_fd;  // the pipe standard error goes to; -1 for none
  bool share_console;
  pid_t parent;
  int report_fd;  // where the child writes errno when exec fails; closed by a successful exec
};

// Standard input from the null device; each output to its pipe, else to the null device unless the child
// shares the console.
bool route_streams(const ChildSetup& setup) {
  const int null_in = ::open("/dev/null", O_RDONLY);
  if (null_in < 0 || ::dup2(null_in, 0) < 0) return false;
  if (null_in != 0) ::close(null_in);
  const std::pair<int, int> outputs[] = {{1, setup.out_fd}, {2, setup.err_fd}};
  for (const auto& [stream, pipe] : outputs) {
    if (pipe >= 0) {
      if (::dup2(pipe, stream) < 0) return false;
    } else if (!setup.share_console) {
      const int null_out = ::open("/dev/null", O_WRONLY);
      if (null_out < 0 || ::dup2(null_out, stream) < 0) return false;
      if (null_out != stream) ::close(null_out);
    }
  }
  return true;
}

// Runs in the child after fork: own process group, so a time-out can take down everything the child
// started; killed when this program dies, however it dies; default signal handling and an empty mask,
// whatever this process has set up for itself. Never returns.
[[noreturn]] void become_child(const ChildSetup& setup) {
  int failure = 0;
  if (::setpgid(0, 0) != 0) failure = errno;
#ifdef PR_SET_PDEATHSIG
  if (failure == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failure = errno;
#endif
  // The program may have died before the request above was made; then nobody would kill this child.
  if (::getppid() != setup.parent) ::_exit(127);
  for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(signal_number, SIG_DFL);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
  if (failure == 0 && !route_streams(setup)) failure = errno;
  if (failure == 0) {
    ::execvpe(setup.program, setup.argv, setup.envp);
    failure = errno;
  }
  while (::write(setup.report_fd, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// The null-terminated pointer list exec takes; `texts` must outlive it.
std::vector<char*> pointer_list(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the child with the pipes' write ends as its output; its id, or -1 with the reason in `result`.
pid_t start_child(const std::string& program, const std::vector<std::string>& args, const ProcessOptions& options,
                  const Pipes& pipes, ProcessResult& result) {
  std::vector<std::string> argument_texts{program};
  argument_texts.insert(argument_texts.end(), args.begin(), args.end());
  std::vector<char*> argv = pointer_list(argument_texts);
  std::vector<std::string> environment_texts = child_environment(options.environment);
  std::vector<char*> envp = pointer_list(environment_texts);
  Fd report_read, report_write;
  if (!open_pipe(report_read, report_write, &result.error)) return -1;
  const Fd& err_target = options.stderr_into_stdout ? pipes.out_write : pipes.err_write;
  const ChildSetup setup{program.c_str(), argv.data(), envp.data(), pipes.out_write.fd, err_target.fd,
                         options.share_console, ::getpid(), report_write.fd};

  ForwardedSignalsBlocked hold;
  const pid_t pid = ::fork();
  if (pid == 0) become_child(setup);
  if (pid < 0) {
    result.error = "could not start " + program + ": " + error_text(errno);
    return -1;
  }
  report_write.reset();
  // The report pipe ends without a word once exec has succeeded.
  int failure = 0;
  ssize_t got;
  do {
    got = ::read(report_read.fd, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof failure)) {
    int status = 0;
    wait_blocking(pid, status);
    result.error = "could not start " + program + ": " + error_text(failure);
    result.refused = failure == EACCES || failure == EPERM;
    return -1;
  }
  remember_child(pid);
  return pid;
}

// Hands on the child's output until both pipes end; false when the deadline, or the end of the allowed
// silence after the last output, came first. `last_output` is when output last arrived.
bool pump_output(Pipes& pipes, const Deadline& run_deadline, StdoutSink& sink, ProcessResult& result,
                 ProcessClock::time_point& last_output) {
  const ProcessOptions& options = sink.options;
  std::vector<char> buffer;
  if (options.on_stdout_chunk || options.on_stdout_line) buffer.resize(read_chunk_size);

  last_output = ProcessClock::now();
  while (pipes.out_read.open() || pipes.err_read.open()) {
    const Deadline deadline = give_up_time(run_deadline, last_output, options.silence_limit);
    pollfd entries[2];
    nfds_t count = 0;
    if (pipes.out_read.open()) entries[count++] = pollfd{pipes.out_read.fd, POLLIN, 0};
    if (pipes.err_read.open()) entries[count++] = pollfd{pipes.err_read.fd, POLLIN, 0};
    int ready = ::poll(entries, count, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // cannot watch the pipes any more; what is left is waiting for the child
    }
    if (ready == 0) {
      if (past(deadline)) return false;
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      if (entries[i].fd == pipes.out_read.fd) {
        bool more = buffer.empty() ? read_into(pipes.out_read.fd, result.out)
                                   : read_into_callback(pipes.out_read.fd, buffer, sink);
        if (!more) pipes.out_read.reset();
      } else {
        if (!read_into(pipes.err_read.fd, result.err)) pipes.err_read.reset();
      }
    }
    // The silence counts from here: time the callbacks took is not the child's.
    last_output = ProcessClock::now();
    if (options.stop_requested && options.stop_requested()) return false;
    // A child that keeps writing must not outrun the limit just because poll() always finds data.
    if (past(give_up_time(run_deadline, last_output, options.silence_limit)) &&
        (pipes.out_read.open() || pipes.err_read.open()))
      return false;
  }
  return true;
}

// Reaps the child, or once the deadline has passed kills its whole group first, and says how the run ended.
void finish_run(ChildGuard& child, Pipes& pipes, const Deadline& deadline, bool timed_out, StdoutSink& sink,
                ProcessResult& result) {
  int status = 0;
  if (!timed_out) timed_out = !wait_until(child.pid, deadline, status);
  if (timed_out) {
    ::kill(-child.pid, SIGKILL);
    pipes.out_read.reset();
    pipes.err_read.reset();
    wait_blocking(child.pid, status);
    forget_child(child.pid);
    child.pid = -1;
    result.status = sink.options.stop_requested && sink.options.stop_requested() ? ProcessStatus::stopped
                                                                                   : ProcessStatus::timed_out;
    return;
  }
  forget_child(child.pid);
  child.pid = -1;
  sink.finish();
  result.status = ProcessStatus::exited;
  result.exit_code = exit_code_of(status);
}

}  // namespace

InterruptHold::InterruptHold() {
  install_signal_forwarding();
  ++interrupt_holds;
}

InterruptHold::~InterruptHold() {
  if (--interrupt_holds > 0) return;
  const int signal_number = held_interrupt.exchange(0);
  if (signal_number == 0) return;
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

bool interrupt_pending() {
  return held_interrupt.load() != 0;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  ProcessResult result;
  StdoutSink sink{options};
  const Deadline deadline = deadline_after(options.time_limit);
  flush_before_child();
  install_signal_forwarding();

  Pipes pipes;
  if (!open_pipes(options, pipes, &result.error)) return result;
  ChildGuard child;
  child.pid = start_child(program, args, options, pipes, result);
  if (child.pid < 0) return result;
  // The child holds its own copies; ours must go, or the pipes never reach their end.
  pipes.out_write.reset();
  pipes.err_write.reset();

  ProcessClock::time_point last_output{};
  const bool drained = pump_output(pipes, deadline, sink, result, last_output);
  finish_run(child, pipes, give_up_time(deadline, last_output, options.silence_limit), !drained, sink, result);
  return result;
}

}  // namespace songcrate

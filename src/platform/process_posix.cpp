#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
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

// The signals passed on to the children, after which the program ends as they ask.
constexpr int forwarded_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t forwarded_count = std::size(forwarded_signals);

// The last of them that came while the handler was installed (0: none). The handler records it and does
// nothing else; the loops that wait for children act on it. Lock-free, so the handler may store it whatever
// the thread it interrupted was doing.
std::atomic<int> recorded_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

void record_signal(int signal_number) {
  recorded_signal.store(signal_number);
}

// Another thread may take the signal, and its handler wakes no one: a waiting loop looks this often anyway.
constexpr int signal_check_ms = 100;

// What needs the handler: the running children, each in its own process group (so a Ctrl-C or a
// termination reaches only this program), and the interrupt holds. The handler is installed while there is
// either; the dispositions it replaced come back when both are gone. A child is reaped only under the lock,
// and a reaped one is never signalled, so no group signalled here is one the system has handed out again.
struct RunningChild {
  pid_t pid;
  bool signalled = false;  // the recorded signal has been passed on to its group
  bool reaped = false;     // by a thread ending the program, which left the status for the child's run
  int status = 0;
};

struct Watch {
  std::mutex lock;
  std::condition_variable changed;  // a child forgotten, a hold made or released
  std::vector<RunningChild> children;
  int holds = 0;
  bool folder_watched = false;  // remove_at_interrupt names a folder: see watch_interrupts
  struct sigaction previous[forwarded_count]{};
  bool replaced[forwarded_count]{};  // false where the program ignored the signal, which it keeps ignoring
};

Watch watch;

bool watch_unused() {
  return watch.children.empty() && watch.holds == 0 && !watch.folder_watched;
}

RunningChild* listed_child(pid_t pid) {
  const auto found = std::find_if(watch.children.begin(), watch.children.end(),
                                  [pid](const RunningChild& child) { return child.pid == pid; });
  return found == watch.children.end() ? nullptr : &*found;
}

// Under the lock, before the first child or hold.
void install_handlers() {
  for (std::size_t i = 0; i < forwarded_count; ++i) {
    ::sigaction(forwarded_signals[i], nullptr, &watch.previous[i]);
    const bool ignored =
        !(watch.previous[i].sa_flags & SA_SIGINFO) && watch.previous[i].sa_handler == SIG_IGN;
    watch.replaced[i] = !ignored;
    if (ignored) continue;
    struct sigaction action {};
    action.sa_handler = record_signal;
    sigemptyset(&action.sa_mask);
    // Calls in other threads carry on; the waits here return at a signal whatever this says.
    action.sa_flags = SA_RESTART;
    ::sigaction(forwarded_signals[i], &action, nullptr);
  }
}

// Under the lock, once the last child and hold are gone.
void restore_handlers() {
  for (std::size_t i = 0; i < forwarded_count; ++i) {
    if (watch.replaced[i]) ::sigaction(forwarded_signals[i], &watch.previous[i], nullptr);
  }
}

// Under the lock: the signal to every running child's group that has not had it yet.
void pass_on_locked(int signal_number) {
  for (RunningChild& child : watch.children) {
    if (child.signalled || child.reaped) continue;
    ::kill(-child.pid, signal_number);
    child.signalled = true;
  }
}

// Called by the waiting loops each time round: a recorded signal goes on to the children at once.
void pass_on_recorded_signal() {
  const int signal_number = recorded_signal.load();
  if (signal_number == 0) return;
  const std::lock_guard guard(watch.lock);
  pass_on_locked(signal_number);
}

// Ends the program the way the signal would have, whatever this thread blocks.
[[noreturn]] void end_program(int signal_number) {
  // Every child is reaped by now: nothing writes into the folder any more.
  remove_interrupt_leftovers();
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  std::_Exit(128 + signal_number);  // not reached: the default action of each forwarded signal ends the program
}

// Called whenever a thread has no child of its own running any more, and when a hold goes. Once a signal has
// been recorded it is passed on, and the thread reaps every child as it ends (the loop running it, maybe in
// this very thread further out, finds the status kept), then ends the program; no child is left behind.
// Returns at once without a recorded signal, and returns when a hold defers the end to its release.
void end_if_signalled() {
  const int signal_number = recorded_signal.load();
  if (signal_number == 0) return;
  std::unique_lock guard(watch.lock);
  while (watch.holds == 0) {
    pass_on_locked(signal_number);  // again each time: a child may have started meanwhile
    bool all_reaped = true;
    for (RunningChild& child : watch.children) {
      if (!child.reaped) {
        const pid_t got = ::waitpid(child.pid, &child.status, WNOHANG);
        child.reaped = got == child.pid || (got < 0 && errno == ECHILD);
      }
      all_reaped = all_reaped && child.reaped;
    }
    if (all_reaped) end_program(signal_number);  // with the lock held, so no child can start meanwhile
    watch.changed.wait_for(guard, std::chrono::milliseconds(signal_check_ms));
  }
}

// Kills the child's whole group at once, unless it has been reaped already.
void kill_child(pid_t pid) {
  const std::lock_guard guard(watch.lock);
  const RunningChild* child = listed_child(pid);
  if (child && !child->reaped) ::kill(-pid, SIGKILL);
}

// Waits for the child to end, then reaps and forgets it; its wait status. The handler goes with the last
// child or hold, and a recorded signal ends the program here once no child is left.
int reap_child(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int status = 0;
  {
    const std::lock_guard guard(watch.lock);
    const RunningChild* child = listed_child(pid);
    if (child && child->reaped) {
      status = child->status;
    } else {
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    std::erase_if(watch.children, [pid](const RunningChild& listed) { return listed.pid == pid; });
    if (watch_unused()) restore_handlers();
  }
  watch.changed.notify_all();
  end_if_signalled();
  return status;
}

// Holds the forwarded signals back for the whole run: between starting a child and remembering it none can
// slip past, the child starts with them blocked until it has dropped this program's handler, and they arrive
// only while the run waits, which they then wake. It waits with the mask the outermost run on this thread was
// called with: a run started from another's callback would otherwise wait with them blocked.
struct ForwardedSignalsBlocked {
  sigset_t previous;
  const sigset_t* outer;
  static thread_local const sigset_t* outermost;
  ForwardedSignalsBlocked() : outer(outermost) {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal_number : forwarded_signals) sigaddset(&blocked, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    if (!outermost) outermost = &previous;
  }
  ~ForwardedSignalsBlocked() {
    outermost = outer;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  }
  ForwardedSignalsBlocked(const ForwardedSignalsBlocked&) = delete;
  ForwardedSignalsBlocked& operator=(const ForwardedSignalsBlocked&) = delete;
  // The mask to wait with.
  const sigset_t& unblocked() const { return *outermost; }
};

thread_local const sigset_t* ForwardedSignalsBlocked::outermost = nullptr;

// Kills and reaps the child's whole group unless the run got to reap it normally, so a callback that throws
// never leaves a child (or its descendants) behind.
struct ChildGuard {
  pid_t pid = -1;
  ChildGuard() = default;
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid > 0) {
      kill_child(pid);
      reap_child(pid);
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

// A reaped child's exit status, or 128 + the signal that killed it: waitpid without WUNTRACED reports no other
// end.
int exit_code_of(int status) {
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// How long one wait may sleep: until the deadline (never early) but at most `cap_ms`, so that a signal
// another thread took is seen.
timespec wait_time(const Deadline& deadline, int cap_ms) {
  const auto left = time_left(deadline);
  const long ms = left && left->count() < cap_ms ? static_cast<long>(left->count()) : cap_ms;
  return timespec{ms / 1000, (ms % 1000) * 1'000'000};
}

// Waits until a descriptor is ready, the wait time is over or a signal comes; signals are let in only here
// (`unblocked` is the mask the run was called with). As poll().
int wait_for(pollfd* entries, nfds_t count, const Deadline& deadline, int cap_ms, const sigset_t& unblocked) {
  const timespec time = wait_time(deadline, cap_ms);
  return ::ppoll(entries, count, &time, &unblocked);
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

// Waits until the child has ended, passing a recorded signal on meanwhile; false when the deadline came
// first. The child is left for reap_child.
bool wait_for_end(pid_t pid, const Deadline& deadline, const sigset_t& unblocked) {
  Fd pid_fd = open_pid_fd(pid);
  while (true) {
    pass_on_recorded_signal();
    siginfo_t info{};
    const int got = ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT);
    if (got == 0 && info.si_pid == pid) return true;
    if (got < 0 && errno != EINTR) return true;  // not our child any more; nothing left to wait for
    if (past(deadline)) return false;
    if (pid_fd.open()) {
      pollfd entry{pid_fd.fd, POLLIN, 0};
      wait_for(&entry, 1, deadline, signal_check_ms, unblocked);
    } else {
      wait_for(nullptr, 0, deadline, 5, unblocked);  // no exit notification on this system: look again shortly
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
  const char* working_folder;  // null: this process's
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

#ifdef PR_SET_PDEATHSIG
// The signal a child's guard gets when this program dies.
constexpr int guard_death_signal = SIGUSR1;

// The guard's answer to the program's death: its whole group, itself included, killed at once.
extern "C" void kill_own_group(int) {
  ::kill(0, SIGKILL);
}

// Closes every descriptor from 3 on: the guard holds nothing of the program's, such as another run's pipe,
// which would otherwise not end with that run's child.
void close_inherited_descriptors() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
  rlimit limit{};
  const rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur : 65536;
  for (rlim_t fd = 3; fd < end; ++fd) ::close(static_cast<int>(fd));
}

// Runs in the child after it forked the program's own child (`worker`), as the leader of their group, and
// ends as the worker ends (its exit code, or the signal that killed it). A SIGKILL of the program leaves
// the kernel to kill only those children that asked for a signal on their parent's death, and a child's
// children never inherit that request; so this guard asks for it, and when the program dies kills the whole
// group, which everything the worker starts joins (yt-dlp's ffmpeg among them). Only calls that are safe
// after a fork of a threaded program are made. Never returns.
[[noreturn]] void guard_worker(pid_t worker, pid_t parent) {
  close_inherited_descriptors();
  struct sigaction on_death{};
  on_death.sa_handler = kill_own_group;
  sigemptyset(&on_death.sa_mask);
  ::sigaction(guard_death_signal, &on_death, nullptr);
  // An interrupt passed on to the group is the worker's to answer; the guard then ends as the worker did.
  for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(signal_number, SIG_IGN);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
  if (::prctl(PR_SET_PDEATHSIG, guard_death_signal) != 0 || ::getppid() != parent) kill_own_group(0);
  int status = 0;
  while (::waitpid(worker, &status, 0) < 0) {
    if (errno != EINTR) ::_exit(127);
  }
  if (WIFSIGNALED(status)) {
    ::signal(WTERMSIG(status), SIG_DFL);
    ::kill(::getpid(), WTERMSIG(status));
  }
  ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
}
#endif

// Runs in the child after fork: own process group, so a time-out can take down everything the child
// started; killed when this program dies, however it dies, with everything it started (on Linux, through
// the guard above, which stays between this program and the program started); default signal handling and
// an empty mask, whatever this process has set up for itself. Never returns.
[[noreturn]] void become_child(const ChildSetup& setup) {
  int failure = 0;
  if (::setpgid(0, 0) != 0) failure = errno;
  pid_t watcher = setup.parent;
#ifdef PR_SET_PDEATHSIG
  if (failure == 0) {
    const pid_t guard = ::getpid();
    const pid_t worker = ::fork();
    if (worker < 0) failure = errno;
    if (worker > 0) guard_worker(worker, setup.parent);
    watcher = guard;
  }
  if (failure == 0 && ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) failure = errno;
#endif
  // The program (or the guard) may have died before the request above was made; then nobody would kill
  // this child.
  if (::getppid() != watcher) ::_exit(127);
  for (int signal_number : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(signal_number, SIG_DFL);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
  if (failure == 0 && !route_streams(setup)) failure = errno;
  if (failure == 0 && setup.working_folder != nullptr && ::chdir(setup.working_folder) != 0) failure = errno;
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
  const std::string working_folder = options.working_folder.string();
  const ChildSetup setup{program.c_str(), argv.data(), envp.data(), pipes.out_write.fd, err_target.fd,
                         options.share_console, ::getpid(), report_write.fd,
                         working_folder.empty() ? nullptr : working_folder.c_str()};

  // Forked and remembered under the lock, so a signal passed on meanwhile cannot miss the child. The group is
  // made here too, lest it be signalled before the child has made it.
  pid_t pid;
  {
    const std::lock_guard guard(watch.lock);
    watch.children.reserve(watch.children.size() + 1);
    if (watch_unused()) install_handlers();
    pid = ::fork();
    if (pid == 0) become_child(setup);
    if (pid > 0) {
      ::setpgid(pid, pid);
      watch.children.push_back(RunningChild{pid});
    } else if (watch_unused()) {
      restore_handlers();
    }
  }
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
    reap_child(pid);
    result.error = "could not start " + program + ": " + error_text(failure);
    result.refused = failure == EACCES || failure == EPERM;
    return -1;
  }
  return pid;
}

// Hands on the child's output until both pipes end; false when the deadline, or the end of the allowed
// silence after the last output, came first. `last_output` is when output last arrived.
bool pump_output(Pipes& pipes, const Deadline& run_deadline, StdoutSink& sink, ProcessResult& result,
                 ProcessClock::time_point& last_output, const sigset_t& unblocked) {
  const ProcessOptions& options = sink.options;
  std::vector<char> buffer;
  if (options.on_stdout_chunk || options.on_stdout_line) buffer.resize(read_chunk_size);

  last_output = ProcessClock::now();
  while (pipes.out_read.open() || pipes.err_read.open()) {
    // The child goes on running until it ends from the signal; its output is read meanwhile.
    pass_on_recorded_signal();
    const Deadline deadline = give_up_time(run_deadline, last_output, options.silence_limit);
    pollfd entries[2];
    nfds_t count = 0;
    if (pipes.out_read.open()) entries[count++] = pollfd{pipes.out_read.fd, POLLIN, 0};
    if (pipes.err_read.open()) entries[count++] = pollfd{pipes.err_read.fd, POLLIN, 0};
    const int ready = wait_for(entries, count, deadline, signal_check_ms, unblocked);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return true;  // cannot watch the pipes any more; what is left is waiting for the child
    }
    if (ready == 0) {
      if (past(deadline)) return false;
      // A caller may end a silent child for a reason of its own, such as a download that never starts.
      if (options.stop_requested && options.stop_requested()) return false;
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
                ProcessResult& result, const sigset_t& unblocked) {
  if (!timed_out) timed_out = !wait_for_end(child.pid, deadline, unblocked);
  if (timed_out) {
    kill_child(child.pid);
    pipes.out_read.reset();
    pipes.err_read.reset();
  }
  const pid_t pid = std::exchange(child.pid, -1);
  const int status = reap_child(pid);
  if (timed_out) {
    result.status = sink.options.stop_requested && sink.options.stop_requested() ? ProcessStatus::stopped
                                                                                   : ProcessStatus::timed_out;
    return;
  }
  sink.finish();
  result.status = ProcessStatus::exited;
  result.exit_code = exit_code_of(status);
}

// While a folder is watched, a signal may come while no thread waits for a child: in-process work such as
// reading an earlier pack or drawing the mosaic. This thread then acts on it as a waiting loop would.
struct InterruptWatcher {
  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
  std::thread thread;

  ~InterruptWatcher() { stop(); }

  void start() {
    const std::lock_guard guard(lock);
    if (thread.joinable()) return;
    stopping = false;
    thread = std::thread([this] {
      std::unique_lock held(lock);
      while (!stopping) {
        if (recorded_signal.load() != 0) {
          held.unlock();
          end_if_signalled();  // returns only while a hold defers the end
          held.lock();
        }
        wake.wait_for(held, std::chrono::milliseconds(signal_check_ms));
      }
    });
  }

  void stop() {
    std::thread ending;
    {
      const std::lock_guard guard(lock);
      stopping = true;
      ending = std::move(thread);
    }
    wake.notify_all();
    if (ending.joinable()) ending.join();
  }
};

InterruptWatcher watcher;

}  // namespace

void watch_interrupts(bool watched) {
  {
    const std::lock_guard guard(watch.lock);
    if (watched != watch.folder_watched) {
      if (watched && watch_unused()) install_handlers();
      watch.folder_watched = watched;
      if (!watched && watch_unused()) restore_handlers();
    }
  }
  watch.changed.notify_all();
  if (watched) {
    watcher.start();
  } else {
    watcher.stop();
    // A signal the watcher had no time to act on still ends the program.
    end_if_signalled();
  }
}

InterruptHold::InterruptHold() {
  {
    const std::lock_guard guard(watch.lock);
    if (watch_unused()) install_handlers();
    ++watch.holds;
  }
  watch.changed.notify_all();
}

// The last hold to go ends the program if a signal came, once every child has been reaped.
InterruptHold::~InterruptHold() {
  {
    const std::lock_guard guard(watch.lock);
    --watch.holds;
    if (watch_unused()) restore_handlers();
  }
  watch.changed.notify_all();
  end_if_signalled();
}

bool interrupt_pending() {
  return recorded_signal.load() != 0;
}

bool forget_interrupt() {
  int interrupt = SIGINT;
  return recorded_signal.compare_exchange_strong(interrupt, 0);
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  ProcessResult result;
  StdoutSink sink{options};
  const Deadline deadline = deadline_after(options.time_limit);
  flush_before_child();

  const ForwardedSignalsBlocked blocked;
  Pipes pipes;
  if (!open_pipes(options, pipes, &result.error)) return result;
  ChildGuard child;
  child.pid = start_child(program, args, options, pipes, result);
  if (child.pid < 0) return result;
  // The child holds its own copies; ours must go, or the pipes never reach their end.
  pipes.out_write.reset();
  pipes.err_write.reset();

  ProcessClock::time_point last_output{};
  const bool drained = pump_output(pipes, deadline, sink, result, last_output, blocked.unblocked());
  finish_run(child, pipes, give_up_time(deadline, last_output, options.silence_limit), !drained, sink, result,
             blocked.unblocked());
  return result;
}

}  // namespace songcrate

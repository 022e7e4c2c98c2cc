#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace songcrate {

namespace {

using Clock = std::chrono::steady_clock;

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

struct SpawnFileActions {
  posix_spawn_file_actions_t actions;
  SpawnFileActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
};

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// Children run in their own process groups, so a Ctrl-C or a termination reaches only this program; the
// groups of the children still running are kept here for the handler to pass the signal on to. Plain atomics,
// since a signal handler may read them at any moment.
std::array<std::atomic<pid_t>, 32> running_children{};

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
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    bool replaced = false;
    for (const auto& [key, value] : overrides) {
      if (name == key) {
        replaced = true;
        break;
      }
    }
    if (!replaced) entries.emplace_back(text);
  }
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    // A name given twice: the later value wins, as with setting them one after the other.
    bool later = std::any_of(overrides.begin() + static_cast<std::ptrdiff_t>(i) + 1, overrides.end(),
                             [&](const auto& item) { return item.first == overrides[i].first; });
    if (!later) entries.push_back(overrides[i].first + "=" + overrides[i].second);
  }
  return entries;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Milliseconds until the deadline for poll(): -1 without one, rounded up so the wake-up is never early.
int poll_timeout(const std::optional<Clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto left = *deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000 ? 1'000'000 : static_cast<int>(ms);
}

bool past(const std::optional<Clock::time_point>& deadline) { return deadline && Clock::now() >= *deadline; }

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
bool wait_until(pid_t pid, const std::optional<Clock::time_point>& deadline, int& status) {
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

}  // namespace

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  ProcessResult result;
  StdoutSink sink{options};
  flush_before_child();
  install_signal_forwarding();

  std::optional<Clock::time_point> deadline;
  if (options.time_limit > std::chrono::milliseconds::zero()) deadline = Clock::now() + options.time_limit;
  std::optional<Clock::time_point> deadline_or_silence = deadline;

  Fd out_read, out_write, err_read, err_write;
  if (options.on_stdout_chunk || options.on_stdout_line || options.capture_stdout) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      result.error = "could not create a pipe: " + error_text(errno);
      return result;
    }
    out_read = Fd(ends[0]);
    out_write = Fd(ends[1]);
#ifdef F_SETPIPE_SZ
    // Room for a child that writes faster than its output is read in chunks; a refusal is harmless.
    if (options.on_stdout_chunk) ::fcntl(out_read.fd, F_SETPIPE_SZ, 1 << 20);
#endif
  }
  if (options.capture_stderr && !options.stderr_into_stdout) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      result.error = "could not create a pipe: " + error_text(errno);
      return result;
    }
    err_read = Fd(ends[0]);
    err_write = Fd(ends[1]);
  }

  SpawnFileActions files;
  posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
  if (out_write.open()) {
    posix_spawn_file_actions_adddup2(&files.actions, out_write.fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (options.stderr_into_stdout && out_write.open()) {
    posix_spawn_file_actions_adddup2(&files.actions, out_write.fd, 2);
  } else if (err_write.open()) {
    posix_spawn_file_actions_adddup2(&files.actions, err_write.fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&files.actions, 2, "/dev/null", O_WRONLY, 0);
  }

  // Own process group, so a time-out can take down everything the child started; default signal handling and
  // an empty mask, whatever this process has set up for itself.
  SpawnAttributes attributes;
  sigset_t default_signals;
  sigemptyset(&default_signals);
  sigaddset(&default_signals, SIGPIPE);
  sigaddset(&default_signals, SIGINT);
  sigaddset(&default_signals, SIGQUIT);
  sigaddset(&default_signals, SIGTERM);
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  posix_spawnattr_setflags(&attributes.attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&attributes.attributes, 0);
  posix_spawnattr_setsigdefault(&attributes.attributes, &default_signals);
  posix_spawnattr_setsigmask(&attributes.attributes, &empty_mask);

  std::vector<std::string> argument_texts;
  argument_texts.reserve(args.size() + 1);
  argument_texts.push_back(program);
  argument_texts.insert(argument_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& text : argument_texts) argv.push_back(text.data());
  argv.push_back(nullptr);

  std::vector<std::string> environment_texts = child_environment(options.environment);
  std::vector<char*> envp;
  for (auto& text : environment_texts) envp.push_back(text.data());
  envp.push_back(nullptr);

  ChildGuard child;
  pid_t pid = -1;
  {
    ForwardedSignalsBlocked hold;
    int spawn_error = ::posix_spawnp(&pid, program.c_str(), &files.actions, &attributes.attributes, argv.data(),
                                     envp.data());
    if (spawn_error != 0) {
      result.error = "could not start " + program + ": " + error_text(spawn_error);
      return result;
    }
    remember_child(pid);
  }
  child.pid = pid;
  out_write.reset();
  err_write.reset();

  std::vector<char> buffer;
  if (options.on_stdout_chunk || options.on_stdout_line) buffer.resize(read_chunk_size);

  bool timed_out = false;
  Clock::time_point last_output = Clock::now();
  while (out_read.open() || err_read.open()) {
    deadline_or_silence = give_up_time(deadline, last_output, options.silence_limit);
    pollfd entries[2];
    nfds_t count = 0;
    if (out_read.open()) entries[count++] = pollfd{out_read.fd, POLLIN, 0};
    if (err_read.open()) entries[count++] = pollfd{err_read.fd, POLLIN, 0};
    int ready = ::poll(entries, count, poll_timeout(deadline_or_silence));
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;  // cannot watch the pipes any more; fall through to waiting for the child
    }
    if (ready == 0) {
      if (past(deadline_or_silence)) {
        timed_out = true;
        break;
      }
      continue;
    }
    last_output = Clock::now();
    for (nfds_t i = 0; i < count; ++i) {
      if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
      if (entries[i].fd == out_read.fd) {
        bool more = buffer.empty() ? read_into(out_read.fd, result.out) : read_into_callback(out_read.fd, buffer, sink);
        if (!more) out_read.reset();
      } else {
        if (!read_into(err_read.fd, result.err)) err_read.reset();
      }
    }
    // A child that keeps writing must not outrun the limit just because poll() always finds data.
    if (past(deadline_or_silence) && (out_read.open() || err_read.open())) {
      timed_out = true;
      break;
    }
  }

  int status = 0;
  if (!timed_out) timed_out = !wait_until(pid, give_up_time(deadline, last_output, options.silence_limit), status);
  if (timed_out) {
    ::kill(-pid, SIGKILL);
    out_read.reset();
    err_read.reset();
    wait_blocking(pid, status);
    forget_child(pid);
    child.pid = -1;
    result.status = ProcessStatus::timed_out;
    return result;
  }
  forget_child(pid);
  child.pid = -1;
  sink.finish();
  result.status = ProcessStatus::exited;
  result.exit_code = exit_code_of(status);
  return result;
}

}  // namespace songcrate

#include "support/fixture_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace songcrate::test {
namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Reads the first line the server prints, waiting at most 15 s in all; empty when it ended first.
std::string read_port_line(int fd) {
  std::string line;
  char c = 0;
  for (int waited_ms = 0; waited_ms < 15000;) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      waited_ms += 100;
      continue;
    }
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') return line;
    line += c;
  }
  return line;
}

}  // namespace

FixtureServer::FixtureServer(const std::filesystem::path& root, int requested_port,
                             const std::filesystem::path& tls_pem)
    : tls(!tls_pem.empty()) {
  int in_pipe[2];
  int out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error(errno_text("fixture server: pipe"));
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    throw std::runtime_error(errno_text("fixture server: pipe"));
  }

  const std::string script = std::string(SONGCRATE_SOURCE_DIR) + "/tests/support/fixture_server.py";
  std::vector<std::string> args = {"python3",  script, "--port", std::to_string(requested_port),
                                   "--root", root.string(), "--exit-on-stdin-eof"};
  if (tls) {
    args.push_back("--tls");
    args.push_back(tls_pem.string());
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  pid_t child = -1;
  const int spawn_error = posix_spawnp(&child, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (spawn_error != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    throw std::runtime_error("fixture server: cannot start python3: " +
                             std::string(std::strerror(spawn_error)));
  }
  pid = child;
  stdin_fd = in_pipe[1];

  const std::string line = read_port_line(out_pipe[0]);
  close(out_pipe[0]);
  int bound = 0;
  try {
    bound = std::stoi(line);
  } catch (...) {
    bound = 0;
  }
  if (bound <= 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close(stdin_fd);
    throw std::runtime_error("fixture server did not start on 127.0.0.1:" + std::to_string(requested_port) +
                             (requested_port != 0 ? " (is the port already in use?)" : "") +
                             "; see its message on standard error");
  }
  port = bound;
}

FixtureServer::~FixtureServer() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (stdin_fd >= 0) close(stdin_fd);
}

std::string FixtureServer::url(std::string_view path) const {
  return (tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port) + std::string(path);
}

}  // namespace songcrate::test

// Loopback HTTP server for tests: runs tests/support/fixture_server.py for the lifetime of the object.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace songcrate::test {

// Starts the server on 127.0.0.1 serving `root` (port 0 picks a free one), over HTTPS with the certificate
// and key in `tls_pem` when given; throws std::runtime_error with the reason when it cannot start, e.g.
// when a fixed port is taken. Stops and reaps it on destruction.
struct FixtureServer {
  explicit FixtureServer(const std::filesystem::path& root, int port = 0,
                         const std::filesystem::path& tls_pem = {});
  ~FixtureServer();
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;

  // "http://127.0.0.1:<port>" (https with TLS) followed by `path`, which should start with a slash.
  std::string url(std::string_view path) const;

  int port = 0;
  bool tls = false;
  int pid = -1;
  int stdin_fd = -1;  // held open: the server exits when it closes, even if this process dies
};

}  // namespace songcrate::test

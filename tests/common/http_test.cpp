#include "common/http.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/files.h"
#include "support/fixture_server.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string pattern(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 31 + i / 251) & 0xff);
  return out;
}

using test::write_file;

class Http : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root() = fs::temp_directory_path() / ("songcrate_http_test_" + std::to_string(std::random_device{}()));
    fs::create_directories(root());
    write_file(root() / "hello.txt", "hello\n");
    write_file(root() / "empty.txt", "");
    write_file(root() / "big.bin", big());
    server() = std::make_unique<test::FixtureServer>(root());
  }
  static void TearDownTestSuite() {
    server().reset();
    std::error_code ignored;
    fs::remove_all(root(), ignored);
  }

  static fs::path& root() {
    static fs::path path;
    return path;
  }
  static std::unique_ptr<test::FixtureServer>& server() {
    static std::unique_ptr<test::FixtureServer> instance;
    return instance;
  }
  static const std::string& big() {
    static const std::string content = pattern(50000);
    return content;
  }
  static std::string url(std::string_view path) { return server()->url(path); }
};

TEST_F(Http, WholeGetAndHead) {
  struct Case {
    std::string path;
    bool head;
    long status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/hello.txt", false, 200, "hello\n"},
      {"/big.bin", false, 200, big()},
      {"/missing.txt", false, 404, "not found\n"},
      {"/status/503", false, 503, "status 503\n"},
      {"/hello.txt", true, 200, ""},
      {"/status/404", true, 404, ""},
      {"/redirect?to=/hello.txt", false, 200, "hello\n"},
      {"/redirect?to=" + url("/redirect?to=/big.bin"), false, 200, big()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + (c.head ? " (HEAD)" : ""));
    const HttpResponse r = c.head ? http_head(url(c.path), {}) : http_get(url(c.path), {});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body.size(), c.body.size());
    EXPECT_TRUE(r.body == c.body);
  }
}

TEST_F(Http, HeadersAreLowerCasedAndOnlyTheFinalResponsesRemain) {
  const HttpResponse head = http_head(url("/big.bin"), {});
  ASSERT_TRUE(head.ok) << head.error;
  EXPECT_EQ(head.headers.at("content-length"), "50000");
  EXPECT_EQ(head.headers.at("content-type"), "application/octet-stream");

  const HttpResponse redirected = http_get(url("/redirect?to=/hello.txt"), {});
  ASSERT_TRUE(redirected.ok) << redirected.error;
  EXPECT_EQ(redirected.headers.count("location"), 0u);
  EXPECT_EQ(redirected.headers.at("content-length"), "6");
  EXPECT_EQ(redirected.headers.at("content-type"), "text/plain");
}

TEST_F(Http, RedirectOutsideHttpIsRefused) {
  const std::string target = "file://" + (root() / "hello.txt").string();
  const HttpResponse r = http_get(url("/redirect?to=" + target), {});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(r.body.find("hello"), std::string::npos);

  const HttpResponse direct = http_get(target, {});
  EXPECT_FALSE(direct.ok);
}

TEST_F(Http, UntrustedCertificateIsRefused) {
  test::FixtureServer tls_server(root(), 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests/support/self_signed.pem");
  const HttpResponse r = http_get(tls_server.url("/hello.txt"), {});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("certificate"), std::string::npos) << r.error;
  EXPECT_TRUE(r.body.empty());
}

// The system's certificate authorities go to the TLS library as they were found, a bundle or a hashed folder
// (which a statically linked library would not look in by itself); where none were found, an https address
// fails at once with the line that names the setting, and plain http goes on.
TEST_F(Http, TheSystemsCertificateAuthoritiesAreHandedToTheLibrary) {
  const fs::path pem = fs::path(SONGCRATE_SOURCE_DIR) / "tests/support/self_signed.pem";
  test::FixtureServer tls_server(root(), 0, pem);
  const test::TempDir scratch;
  const fs::path hashed = scratch.path / "certs";
  const ProcessResult hash = run_process("openssl", {"x509", "-subject_hash", "-noout", "-in", pem.string()});
  ASSERT_TRUE(hash.succeeded()) << hash.err;
  fs::create_directories(hashed);
  fs::copy_file(pem, hashed / (hash.out.substr(0, hash.out.find('\n')) + ".0"));

  struct Case {
    std::string name;
    CertificateAuthorities system;
    std::string url;
    std::string error;  // empty: the body arrives
  };
  const std::vector<Case> cases = {
      {"a bundle", {false, pem.string(), ""}, tls_server.url("/hello.txt"), ""},
      {"a hashed folder", {false, "", hashed.string()}, tls_server.url("/hello.txt"), ""},
      {"a bundle that does not hold the server's authority", {false, (scratch.path / "none.pem").string(), ""},
       tls_server.url("/hello.txt"), "certificate"},
      {"none found", {}, tls_server.url("/hello.txt"), std::string(no_certificate_authorities_text)},
      {"none found, plain http", {}, url("/hello.txt"), ""},
  };
  test::write_file(scratch.path / "none.pem", "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTrust trust;
    trust.system = c.system;
    std::string body;
    HttpStreamHandlers handlers;
    handlers.on_chunk = [&](std::string_view chunk) {
      body += chunk;
      return true;
    };
    const HttpResponse r = http_get_streamed(c.url, {}, handlers, trust);
    EXPECT_EQ(r.ok, c.error.empty()) << r.error;
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    EXPECT_EQ(body, c.error.empty() ? "hello\n" : "");
  }
  EXPECT_NE(no_certificate_authorities_text.find("SSL_CERT_FILE"), std::string::npos);
  EXPECT_EQ(no_certificate_authorities_text.find('\n'), std::string::npos);
}

TEST_F(Http, ConnectionRefusedFails) {
  std::string closed_url;
  {
    test::FixtureServer gone(root());
    closed_url = gone.url("/hello.txt");
  }
  const HttpResponse r = http_get(closed_url, {});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.error.empty());
}

TEST_F(Http, SlowHeadBeyondTheLimitTimesOut) {
  const HttpResponse r = http_head(url("/slow-head/4/hello.txt"), {10s, 2s});
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
}

// The idle limit bounds each wait for data, not the whole transfer (a stall is in StallBeyondTheIdleLimitFails).
TEST_F(Http, IdleLimitIsPerWaitNotPerTransfer) {
  const HttpLimits limits{10s, 1500ms};
  // 8 pieces 0.4 s apart: over 3 s in all, never 1.5 s without data.
  const HttpResponse steady = http_get(url("/trickle/8/0.4/big.bin"), limits);
  EXPECT_TRUE(steady.ok) << steady.error;
  EXPECT_TRUE(steady.body == big());
}

struct Recorded {
  std::vector<std::string> events;  // "headers <status>" or "chunk"
  std::string body;
  std::size_t largest_chunk = 0;
  HttpResponse response;
};

Recorded stream(const std::string& address, const HttpLimits& limits, std::size_t stop_after = SIZE_MAX) {
  Recorded rec;
  HttpStreamHandlers handlers;
  handlers.on_headers = [&](long status, const HttpHeaders&) {
    rec.events.push_back("headers " + std::to_string(status));
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    rec.events.push_back("chunk");
    rec.body.append(chunk);
    rec.largest_chunk = std::max(rec.largest_chunk, chunk.size());
    return rec.body.size() < stop_after;
  };
  rec.response = http_get_streamed(address, limits, handlers);
  return rec;
}

TEST_F(Http, StreamedBodyArrivesInBoundedChunksAfterTheHeaders) {
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"/nolength/big.bin", 200, big()},
      {"/big.bin", 200, big()},
      {"/trickle/3/0.1/big.bin", 200, big()},
      {"/empty.txt", 200, ""},
      {"/missing.txt", 404, "not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Recorded rec = stream(url(c.path), {});
    EXPECT_TRUE(rec.response.ok) << rec.response.error;
    EXPECT_EQ(rec.response.status, c.status);
    EXPECT_TRUE(rec.response.body.empty());
    EXPECT_EQ(rec.body.size(), c.body.size());
    EXPECT_TRUE(rec.body == c.body);
    EXPECT_LE(rec.largest_chunk, 8192u);
    ASSERT_FALSE(rec.events.empty());
    EXPECT_EQ(rec.events.front(), "headers " + std::to_string(c.status));
    EXPECT_EQ(std::count(rec.events.begin(), rec.events.end(), rec.events.front()), 1);
  }
}

// A handler stops the transfer by returning false or by throwing: the failure is the response's, never an
// exception out of the call, and no chunk follows.
TEST_F(Http, StreamedHandlersStopTheTransfer) {
  struct Case {
    const char* what;
    bool headers_throw;
    bool chunk_throws;
    std::string error;
    int chunks;
  };
  const Case cases[] = {
      {"chunk handler says stop", false, false, "aborted", 1},
      {"chunk handler throws", false, true, "chunk handler failed: disk full", 1},
      {"header handler throws", true, false, "header handler failed: disk full", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int chunks = 0;
    HttpStreamHandlers handlers;
    handlers.on_headers = [&](long, const HttpHeaders&) {
      if (c.headers_throw) throw std::runtime_error("disk full");
    };
    handlers.on_chunk = [&](std::string_view) {
      ++chunks;
      if (c.chunk_throws) throw std::runtime_error("disk full");
      return false;
    };
    const HttpResponse r = http_get_streamed(url("/big.bin"), {}, handlers);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(chunks, c.chunks);
  }
}

// A server that stops sending fails the transfer once the idle limit passes, whole or streamed.
TEST_F(Http, StallBeyondTheIdleLimitFails) {
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "streamed" : "whole");
    const HttpLimits limits{10s, 1500ms};
    const Recorded rec = streamed ? stream(url("/stall/4/big.bin"), limits)
                                  : Recorded{{}, {}, 0, http_get(url("/stall/4/big.bin"), limits)};
    EXPECT_FALSE(rec.response.ok);
    EXPECT_NE(rec.response.error.find("timed out"), std::string::npos) << rec.response.error;
    EXPECT_TRUE(rec.response.body.empty());
    EXPECT_LT(rec.body.size(), big().size());
  }
}

}  // namespace
}  // namespace songcrate

// Fetching a release's program from the suite's HTTPS server on 127.0.0.1: a stand-in "latest release" of
// yt-dlp (a script answering --version) with its SHA2-256SUMS, and of Deno as a ZIP with its checksum file.
#include "startup/release_fetch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_tree.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/fixture_server.h"
#include "support/run_context.h"
#include "support/test_parent.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

const std::string earlier_program = "#!/bin/sh\necho 2023.03.04\n";
const std::string released_program = "#!/bin/sh\necho 2026.12.01\n";
const std::string released_deno = "#!/bin/sh\necho 'deno 2.5.0 (stable, release, x86_64-unknown-linux-gnu)'\n";
const std::string deno_archive = "deno-x86_64-unknown-linux-gnu.zip";

// The release folders the server serves, each a variant of one release.
const char* const make_releases = R"(
import hashlib, os, sys, zipfile
root, program, deno = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
digest = lambda data: hashlib.sha256(data).hexdigest()
def release(name, files):
    os.makedirs(os.path.join(root, name))
    for file, data in files.items():
        open(os.path.join(root, name, file), 'wb').write(data if isinstance(data, bytes) else data.encode())
sums = digest(b'windows') + '  yt-dlp.exe\n' + digest(program) + '  yt-dlp\n'
release('current', {'yt-dlp': program, 'SHA2-256SUMS': sums})
release('mismatch', {'yt-dlp': program + b'# changed\n', 'SHA2-256SUMS': sums})
release('nameless', {'yt-dlp': program, 'SHA2-256SUMS': digest(program) + '  yt-dlp.exe\n'})
release('nosums', {'yt-dlp': program})
def archive(members):
    path = os.path.join(root, 'zip.tmp')
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
        for member, data in members.items(): z.writestr(member, data)
    data = open(path, 'rb').read()
    os.remove(path)
    return data
good = archive({'deno': deno})
name = 'deno-x86_64-unknown-linux-gnu.zip'
release('deno', {name: good, name + '.sha256sum': digest(good) + '  ' + name + '\n'})
release('deno-powershell', {name: good, name + '.sha256sum':
        '\nAlgorithm : SHA256\nHash      : ' + digest(good).upper() + '\nPath      : D:\\a\\' + name + '\n'})
release('deno-mismatch', {name: good, name + '.sha256sum': digest(b'other') + '  ' + name + '\n'})
other = archive({'bin/deno': deno})
release('deno-elsewhere', {name: other, name + '.sha256sum': digest(other) + '  ' + name + '\n'})
)";

class ReleaseFetch : public ::testing::Test {
 protected:
  static inline TempDir* www = nullptr;
  static inline test::FixtureServer* server = nullptr;
  static inline test::FixtureServer* plain = nullptr;

  static void SetUpTestSuite() {
    www = new TempDir;
    const ProcessResult made = run_process("python3", {"-c", make_releases, www->path.string(), released_program,
                                                       released_deno});
    ASSERT_TRUE(made.succeeded()) << made.err;
    server = new test::FixtureServer(www->path, 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests/support/self_signed.pem");
    plain = new test::FixtureServer(www->path);
  }
  static void TearDownTestSuite() {
    delete plain;
    delete server;
    delete www;
  }

  TempDir scratch;
  fs::path bin = scratch.path / "bin";

  ReleaseSource source(const std::string& base) const {
    ReleaseSource s;
    s.base = base;
    s.ca_file = test::test_settings().https_ca_file;
    s.wait_limit = std::chrono::seconds(5);
    return s;
  }

  // The names in the folder, which holds only the program once a fetch is over, whatever its outcome.
  std::vector<std::string> names_in_bin() const {
    std::vector<std::string> names;
    for (const fs::path& file : files_below(bin).value_or(std::vector<fs::path>{})) names.push_back(file.string());
    return names;
  }
};

// What a program answers to --version; empty when it does not start.
std::string version_of(const fs::path& program) {
  const ProcessResult run = run_process(program.string(), {"--version"});
  return run.succeeded() ? run.out : "";
}

TEST_F(ReleaseFetch, OnlyAVerifiedCompleteProgramTakesThePlaceOfTheEarlierOne) {
  struct Case {
    std::string name;
    std::string base;
    std::uint64_t file_limit;
    std::string error;  // empty: fetched
  };
  const std::string current = server->url("/current");
  const Case cases[] = {
      {"current release", current, release_file_limit, ""},
      {"checksum mismatch", server->url("/mismatch"), release_file_limit,
       "yt-dlp does not match its SHA-256 in the release's checksum file"},
      {"the checksum file names another file", server->url("/nameless"), release_file_limit,
       "SHA2-256SUMS gives no SHA-256 for yt-dlp"},
      {"no checksum file", server->url("/nosums"), release_file_limit,
       "the server answered HTTP 404 for SHA2-256SUMS"},
      {"no release", server->url("/missing"), release_file_limit, "the server answered HTTP 404 for yt-dlp"},
      {"truncated download", server->url("/drop/current"), release_file_limit, "yt-dlp could not be fetched: "},
      {"over the size bound", current, 16,
       "yt-dlp is larger than 16 bytes, more than a release of it can be"},
      {"over the size bound without a length", server->url("/nolength/current"), 16,
       "yt-dlp is larger than 16 bytes, more than a release of it can be"},
      {"redirect to plain HTTP", server->url("/redirect?to=" + plain->url("/current")), release_file_limit,
       "yt-dlp could not be fetched: "},
      {"plain HTTP", plain->url("/current"), release_file_limit, "yt-dlp could not be fetched: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin);
    test::write_file(bin / "yt-dlp", earlier_program);
    fs::permissions(bin / "yt-dlp", fs::perms::owner_all);
    ReleaseSource s = source(c.base);
    s.file_limit = c.file_limit;

    std::string error;
    const bool fetched = fetch_release_program(s, "yt-dlp", "SHA2-256SUMS", bin / "yt-dlp", &error);
    EXPECT_EQ(fetched, c.error.empty());
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(read_file(bin / "yt-dlp"), c.error.empty() ? released_program : earlier_program);
    EXPECT_EQ(version_of(bin / "yt-dlp"), c.error.empty() ? "2026.12.01\n" : "2023.03.04\n");
    EXPECT_EQ(names_in_bin(), std::vector<std::string>{"yt-dlp"});
  }
  // With no earlier program there is none after a failure either.
  fs::remove_all(bin);
  fs::create_directories(bin);
  std::string error;
  EXPECT_FALSE(fetch_release_program(source(server->url("/mismatch")), "yt-dlp", "SHA2-256SUMS", bin / "yt-dlp",
                                     &error));
  EXPECT_EQ(names_in_bin(), std::vector<std::string>{});
}

TEST_F(ReleaseFetch, DenoIsUnpackedFromItsVerifiedArchive) {
  struct Case {
    std::string name;
    std::string release;
    std::string error;  // empty: fetched
  };
  const Case cases[] = {
      {"sha256sum line", "/deno", ""},
      {"PowerShell's hash list", "/deno-powershell", ""},
      {"checksum mismatch", "/deno-mismatch", deno_archive + " does not match its SHA-256"},
      {"archive without the program", "/deno-elsewhere", deno_archive + " holds no deno"},
      {"no release", "/missing", "the server answered HTTP 404 for " + deno_archive},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin);
    test::write_file(bin / "deno", "#!/bin/sh\necho 'deno 2.1.0'\n");
    fs::permissions(bin / "deno", fs::perms::owner_all);

    std::string error;
    const bool fetched = fetch_release_archive_program(source(server->url(c.release)), deno_archive, "deno",
                                                       bin / "deno", &error);
    EXPECT_EQ(fetched, c.error.empty());
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_EQ(version_of(bin / "deno"), c.error.empty() ? "deno 2.5.0 (stable, release, x86_64-unknown-linux-gnu)\n"
                                                        : "deno 2.1.0\n");
    // Neither the archive nor a temporary file is left.
    EXPECT_EQ(names_in_bin(), std::vector<std::string>{"deno"});
  }
}

// A run killed while the program arrives leaves the earlier one as it was, still working.
TEST_F(ReleaseFetch, AnInterruptDuringTheFetchLeavesTheEarlierProgram) {
  test::write_file(bin / "yt-dlp", earlier_program);
  fs::permissions(bin / "yt-dlp", fs::perms::owner_all);
  const fs::path pid_file = scratch.path / "pid";
  test::TestParent parent({"fetch", pid_file.string(), server->url("/stall/30/current"), "yt-dlp", "SHA2-256SUMS",
                           (bin / "yt-dlp").string(), test::test_settings().https_ca_file});
  const std::string pid = test::first_line_when_written(pid_file);
  ASSERT_FALSE(pid.empty());
  // The temporary file is opened as the transfer starts, which then waits half-way for 30 s.
  ASSERT_TRUE(test::wait_until([&] { return names_in_bin().size() == 2; }));
  ASSERT_TRUE(test::send_signal("KILL", pid));
  ASSERT_TRUE(test::process_ends(pid));
  parent.thread.join();
  EXPECT_NE(parent.exit_code, 0);
  EXPECT_EQ(read_file(bin / "yt-dlp"), earlier_program);
  EXPECT_EQ(version_of(bin / "yt-dlp"), "2023.03.04\n");
}

TEST(PublishedDigest, FindsTheFilesDigestInEachPublishedForm) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {a + "  yt-dlp.exe\n" + b + "  yt-dlp\n", b},
      {a + " *yt-dlp\n", a},
      {"\r\n" + std::string(64, 'A') + "  yt-dlp\r\n", a},
      {a + "  yt-dlp.exe\n", std::nullopt},
      {a + "  yt-dlp_linux\n" + b + "  yt-dlp_linux.zip\n", std::nullopt},
      {b + "\n", b},
      {"Algorithm : SHA256\nHash      : " + std::string(64, 'B') + "\nPath      : D:\\x\\yt-dlp\n", b},
      {a + "\n" + b + "\n", std::nullopt},
      {std::string(63, 'a') + "  yt-dlp\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, digest] : cases) EXPECT_EQ(published_digest(text, "yt-dlp"), digest) << text;
}

}  // namespace
}  // namespace songcrate

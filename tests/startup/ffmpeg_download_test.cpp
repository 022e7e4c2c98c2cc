// The ffmpeg download against a loopback HTTPS server whose certificate authority the test build trusts.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <regex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "base/text.h"
#include "platform/sha256.h"
#include "startup/ffmpeg_download.h"
#include "support/files.h"
#include "support/fixture_server.h"
#include "support/run_context.h"
#ifndef _WIN32
#include "support/tar_xz.h"
#include "support/test_parent.h"
#endif

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;

constexpr std::uint64_t mb = 1024 * 1024;
const fs::path test_pem = fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem";
const std::string member_path = "ffmpeg-9.0.2-essentials_build/bin/ffmpeg.exe";

TEST(FfmpegProgress, PercentIsCutAfterTheDoubleQuotientAndMegabytesDropTheRemainder) {
  struct Case {
    std::uint64_t received, total;
    std::string text;
  };
  const Case cases[] = {
      {40 * mb, 80 * mb, "\rDownloading: 50% (40MB / 80MB)"},
      {57 * mb, 100 * mb, "\rDownloading: 56% (57MB / 100MB)"},
      {mb + mb / 2, 3 * mb, "\rDownloading: 50% (1MB / 3MB)"},
      {110, 100, "\rDownloading: 110% (0MB / 0MB)"},  // a body longer than announced
      {8192, 8192, "\rDownloading: 100% (0MB / 0MB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ffmpeg_progress_text(c.received, c.total), c.text) << c.received;
}

// Writes a ZIP with the members in this order (the last stored uncompressed, so it keeps its size) and
// gives its SHA-256.
std::string make_zip(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& members) {
  const std::string script =
      "import hashlib, json, sys, zipfile\n"
      "members = json.loads(sys.argv[2])\n"
      "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
      "    for i, (name, data) in enumerate(members):\n"
      "        z.writestr(name, data.encode('latin-1'),\n"
      "                   zipfile.ZIP_STORED if i == len(members) - 1 else zipfile.ZIP_DEFLATED)\n"
      "print(hashlib.sha256(open(sys.argv[1], 'rb').read()).hexdigest())\n";
  nlohmann::json list = nlohmann::json::array();
  for (const auto& [name, data] : members) list.push_back({name, data});
  fs::create_directories(file.parent_path());
  const ProcessResult run = run_process("python3", {"-c", script, file.string(), list.dump()});
  if (!run.succeeded()) throw std::runtime_error("cannot make " + file.string() + ": " + run.err);
  return run.out.substr(0, 64);
}

// Bytes that do not compress: the archive spans several chunks and so several progress lines.
std::string filler(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : bytes) {
    state = state * 1664525 + 1013904223;
    c = static_cast<char>('A' + (state >> 24) % 26);
  }
  return bytes;
}

std::string sha256_hex(const std::string& data) { return hex_text(sha256_digest(data).bytes); }

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

struct Fetch {
  bool written;
  std::string output;
};

class FfmpegDownload : public ::testing::Test {
 protected:
  TempDir scratch;
  fs::path www = scratch.path / "www";
  fs::path app = scratch.path / "app";
  std::string good_sha;
  std::string exe = "MZ fake ffmpeg " + filler(64);

  void SetUp() override {
    good_sha = make_zip(www / "ffmpeg.zip", {{"ffmpeg-9.0.2-essentials_build/README.txt", "read me"},
                                             {member_path, exe},
                                             {"ffmpeg-9.0.2-essentials_build/doc/padding.bin", filler(40000)}});
    // An earlier copy stands until a complete new one replaces it.
    test::write_file(app / "ffmpeg.exe", "old copy");
  }

  Fetch download(const std::string& url, const std::string& sha,
                const std::string& ca_file = test::test_settings().https_ca_file) {
    test::TestRun fetch;
    const bool written = download_ffmpeg(fetch.context.out, app, FfmpegArchive{url, sha, ca_file});
    return {written, fetch.transcript};
  }

  // The folder holds ffmpeg.exe with these bytes and nothing else (no temporary file).
  void expect_app_folder(const std::string& bytes) {
    EXPECT_EQ(read_file(app / "ffmpeg.exe"), bytes);
    EXPECT_EQ(test::names_in(app), std::vector<std::string>{"ffmpeg.exe"});
  }
};

TEST_F(FfmpegDownload, WritesTheMemberWithProgressLinesWhenTheLengthIsKnown) {
  const test::FixtureServer server(www, 0, test_pem);
  const Fetch run = download(server.url("/ffmpeg.zip"), good_sha);
  EXPECT_TRUE(run.written) << run.output;
  expect_app_folder(exe);

  const std::string head = "\nDownloading ffmpeg...\nDownloading from 127.0.0.1...\n";
  const std::string tail = "\nExtracting ffmpeg.exe...\nffmpeg downloaded successfully\n";
  ASSERT_EQ(run.output.substr(0, head.size()), head);
  ASSERT_EQ(run.output.substr(run.output.size() - tail.size()), tail);
  const std::string progress = run.output.substr(head.size(), run.output.size() - head.size() - tail.size());
  const std::regex line(R"(\rDownloading: ([0-9]+)% \(0MB / 0MB\))");
  int lines = 0;
  int last = -1;
  std::string rest = progress;
  for (std::smatch m; std::regex_search(rest, m, line); rest = m.suffix()) {
    EXPECT_EQ(m.position(0), 0) << progress;
    EXPECT_GE(std::stoi(m[1]), last);
    last = std::stoi(m[1]);
    ++lines;
  }
  EXPECT_TRUE(rest.empty()) << progress;
  EXPECT_GE(lines, 5);  // over 40 kB in chunks of at most 8192 bytes
  EXPECT_EQ(last, 100);
}

TEST_F(FfmpegDownload, OutcomesByServerAndArchive) {
  const test::FixtureServer server(www, 0, test_pem);
  const test::FixtureServer plain(www);
  const std::string none_sha = make_zip(www / "none.zip", {{"ffmpeg/bin/ffprobe.exe", "probe"},
                                                          {"ffmpeg/bin/ffmpeg.exe.txt", "not it"}});
  const std::string two_sha = make_zip(www / "two.zip", {{"README.txt", "read me"},
                                                        {"first/bin/ffmpeg.exe", "first copy"},
                                                        {"second/bin/ffmpeg.exe", "second copy"}});
  const std::string wrong_sha(64, '0');
  test::write_file(www / "damaged.zip", "not a ZIP archive at all");
  const std::string damaged_sha = sha256_hex(read_file(www / "damaged.zip"));
  const std::string from = "\nDownloading ffmpeg...\nDownloading from 127.0.0.1...\n";
  const std::string failed = "\nERROR: Failed to download ffmpeg: ";

  struct Case {
    std::string name;
    std::string url;
    std::string sha;
    bool written;
    std::string file;    // ffmpeg.exe afterwards
    std::string output;  // exactly, or up to the end of `failed` when `message` is set
    std::string message; // what the failure message must hold
  };
  const std::vector<Case> cases = {
      {"no content-length", server.url("/nolength/ffmpeg.zip"), good_sha, true, exe,
       from + "\nExtracting ffmpeg.exe...\nffmpeg downloaded successfully\n", ""},
      {"upper-case digest", server.url("/nolength/ffmpeg.zip"), upper(good_sha), true, exe,
       from + "\nExtracting ffmpeg.exe...\nffmpeg downloaded successfully\n", ""},
      {"redirect within https", server.url("/redirect?to=/nolength/ffmpeg.zip"), good_sha, true, exe,
       from + "\nExtracting ffmpeg.exe...\nffmpeg downloaded successfully\n", ""},
      {"two matching members", server.url("/nolength/two.zip"), two_sha, true, "first copy",
       from + "\nExtracting ffmpeg.exe...\nffmpeg downloaded successfully\n", ""},
      {"404", server.url("/missing.zip"), good_sha, false, "old copy", from + failed + "HTTP error 404\n", ""},
      {"digest mismatch", server.url("/nolength/ffmpeg.zip"), wrong_sha, false, "old copy",
       from + "\nExtracting ffmpeg.exe...\n" + failed + "SHA-256 mismatch: expected " + wrong_sha + ", got " +
           good_sha + "\n",
       ""},
      {"not a ZIP archive", server.url("/nolength/damaged.zip"), damaged_sha, false, "old copy",
       from + "\nExtracting ffmpeg.exe...\n" + failed + "the archive cannot be read: Not a zip archive\n", ""},
      {"no matching member", server.url("/nolength/none.zip"), none_sha, false, "old copy",
       from + "\nExtracting ffmpeg.exe...\nERROR: Could not find ffmpeg.exe in download\n", ""},
      {"redirect to http", server.url("/redirect?to=" + plain.url("/ffmpeg.zip")), good_sha, false, "old copy",
       from + failed, "http"},
      {"plain http", plain.url("/ffmpeg.zip"), good_sha, false, "old copy", from + failed, "http"},
      {"connection cut mid-body", server.url("/drop/ffmpeg.zip"), good_sha, false, "old copy", from, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(app / "ffmpeg.exe", "old copy");
    const Fetch run = download(c.url, c.sha);
    EXPECT_EQ(run.written, c.written);
    expect_app_folder(c.file);
    if (c.name == "connection cut mid-body") {
      // Some progress, then the failure, and nothing extracted.
      EXPECT_EQ(run.output.rfind(c.output, 0), 0u) << run.output;
      EXPECT_NE(run.output.find("\rDownloading: "), std::string::npos) << run.output;
      EXPECT_NE(run.output.find(failed), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("Extracting"), std::string::npos) << run.output;
    } else if (!c.message.empty()) {
      EXPECT_EQ(run.output.rfind(c.output, 0), 0u) << run.output;
      EXPECT_NE(run.output.find(c.message, c.output.size()), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.output, c.output);
    }
  }
}

// A server that sends the 150 MB build at a crawl is given up with the reason, and the earlier copy stays.
TEST_F(FfmpegDownload, ACrawlingServerIsGivenUpWithItsReason) {
  const test::FixtureServer server(www, 0, test_pem);
  test::TestRun fetch;
  FfmpegArchive archive{server.url("/trickle/200/0.2/ffmpeg.zip"), good_sha, test::test_settings().https_ca_file};
  archive.least_rate = 1024 * 1024;
  archive.rate_window = std::chrono::milliseconds(300);
  EXPECT_FALSE(download_ffmpeg(fetch.context.out, app, archive));
  EXPECT_NE(fetch.transcript.find("\nERROR: Failed to download ffmpeg: "), std::string::npos) << fetch.transcript;
  EXPECT_NE(fetch.transcript.find("the transfer was slower than 1024 KB/s for 300 ms"), std::string::npos)
      << fetch.transcript;
  expect_app_folder("old copy");
}

// The file system's reason follows the file's name when ffmpeg.exe cannot take its place.
TEST_F(FfmpegDownload, AWriteThatFailsNamesTheFileAndTheCause) {
  const test::FixtureServer server(www, 0, test_pem);
  fs::remove(app / "ffmpeg.exe");
  test::write_file(app / "ffmpeg.exe" / "inside.txt", "a folder in the way");
  const Fetch run = download(server.url("/nolength/ffmpeg.zip"), good_sha);
  EXPECT_FALSE(run.written);
  EXPECT_EQ(run.output, "\nDownloading ffmpeg...\nDownloading from 127.0.0.1...\n\nExtracting ffmpeg.exe...\n"
                        "\nERROR: Failed to download ffmpeg: could not write " + (app / "ffmpeg.exe").string() +
                            ": " + std::make_error_code(std::errc::is_a_directory).message() + "\n");
  EXPECT_EQ(read_file(app / "ffmpeg.exe" / "inside.txt"), "a folder in the way");
  EXPECT_EQ(test::names_in(app), std::vector<std::string>{"ffmpeg.exe"});
}

TEST_F(FfmpegDownload, VerificationStaysOnWithoutTheTestAuthority) {
  const test::FixtureServer server(www, 0, test_pem);
  const Fetch run = download(server.url("/ffmpeg.zip"), good_sha, "");
  EXPECT_FALSE(run.written);
  EXPECT_NE(run.output.find("\nERROR: Failed to download ffmpeg: "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("certificate"), std::string::npos) << run.output;
  expect_app_folder("old copy");
}

TEST_F(FfmpegDownload, WithoutAnArchiveOrDigestItFailsAtOnce) {
  const std::string start = "\nDownloading ffmpeg...\n\nERROR: Failed to download ffmpeg: ";
  const std::pair<FfmpegArchive, std::string> cases[] = {
      {{"", "", ""}, "no ffmpeg build is published for this system; install ffmpeg with the system's package "
                     "manager\n"},
      {{"https://127.0.0.1:9/ffmpeg.zip", "", ""}, "no SHA-256 digest is set for the ffmpeg archive\n"},
  };
  for (const auto& [archive, message] : cases) {
    test::TestRun fetch;
    EXPECT_FALSE(download_ffmpeg(fetch.context.out, app, archive));
    EXPECT_EQ(fetch.transcript, start + message);
    expect_app_folder("old copy");
  }
}

#ifndef _WIN32
// A Linux build: a .tar.xz whose ffmpeg is checked, unpacked, proven to run and placed in the program's own
// folder, with nothing else left there whatever happens.
class FfmpegTarXzDownload : public ::testing::Test {
 protected:
  TempDir scratch;
  fs::path www = scratch.path / "www";
  fs::path bin = scratch.path / "share" / "songcrate" / "bin";  // not made yet: the download makes it
  const std::string program = "#!/bin/sh\necho 'ffmpeg version n9.0.2 stand-in'\n";
  const std::string folder = "ffmpeg-n9.0.2-linux64-gpl-9.0";
  std::string good_sha;

  void SetUp() override {
    good_sha = test::write_tar_xz(www / "ffmpeg.tar.xz", {{folder + "/LICENSE.txt", "GPL"},
                                                          {folder + "/bin/ffmpeg", program},
                                                          {folder + "/bin/ffprobe", "probe"},
                                                          {folder + "/doc/padding.bin", filler(60000)}});
  }

  Fetch download(const std::string& url, const std::string& sha) {
    test::TestRun fetch;
    const bool written =
        download_ffmpeg(fetch.context.out, bin, FfmpegArchive{url, sha, test::test_settings().https_ca_file});
    return {written, fetch.transcript};
  }
};

TEST_F(FfmpegTarXzDownload, TheBuildsFfmpegIsFetchedCheckedUnpackedAndProven) {
  const test::FixtureServer server(www, 0, test_pem);
  const Fetch run = download(server.url("/ffmpeg.tar.xz"), good_sha);
  EXPECT_TRUE(run.written) << run.output;
  EXPECT_EQ(test::names_in(bin), std::vector<std::string>{"ffmpeg"});
  EXPECT_EQ(read_file(bin / "ffmpeg"), program);
  const ProcessResult started = run_process((bin / "ffmpeg").string(), {"-version"});
  EXPECT_EQ(started.out, "ffmpeg version n9.0.2 stand-in\n");

  const std::string head = "\nDownloading ffmpeg...\nDownloading from 127.0.0.1...\n";
  const std::string tail = "\nExtracting ffmpeg...\nffmpeg downloaded successfully\n";
  ASSERT_TRUE(run.output.starts_with(head)) << run.output;
  ASSERT_TRUE(run.output.ends_with(tail)) << run.output;
  // The progress lines come between, as for a ZIP.
  EXPECT_NE(run.output.find("\rDownloading: 100% (0MB / 0MB)"), std::string::npos) << run.output;
}

TEST_F(FfmpegTarXzDownload, NothingIsPlacedWhenTheArchiveOrItsFfmpegIsRefused) {
  const test::FixtureServer server(www, 0, test_pem);
  const std::string none_sha = test::write_tar_xz(www / "none.tar.xz", {{folder + "/bin/ffprobe", "probe"}});
  const std::string link_sha =
      test::write_tar_xz(www / "link.tar.xz", {{folder + "/bin/ffmpeg", "", '2', "/bin/sh"}});
  const std::string broken_sha =
      test::write_tar_xz(www / "broken.tar.xz", {{folder + "/bin/ffmpeg", "#!/bin/sh\nexit 1\n"}});
  const std::string cut_sha =
      test::write_tar_xz(www / "cut.tar.xz", {{folder + "/bin/ffmpeg", filler(4000)}}, "gnu", 2048);
  const std::string wrong_sha(64, '0');
  const std::string from = "\nDownloading ffmpeg...\nDownloading from 127.0.0.1...\n";
  const std::string extracting = "\nExtracting ffmpeg...\n";
  const std::string failed = "\nERROR: Failed to download ffmpeg: ";
  struct Case {
    std::string name;
    std::string path;
    std::string sha;
    std::string output;  // exactly, or its start when `cut` is set
    bool cut = false;
  };
  const std::vector<Case> cases = {
      {"digest mismatch", "/nolength/ffmpeg.tar.xz", wrong_sha,
       from + extracting + failed + "SHA-256 mismatch: expected " + wrong_sha + ", got " + good_sha + "\n"},
      {"404", "/missing.tar.xz", good_sha, from + failed + "HTTP error 404\n"},
      {"no ffmpeg in it", "/nolength/none.tar.xz", none_sha,
       from + extracting + "ERROR: Could not find ffmpeg in download\n"},
      {"a link in its place", "/nolength/link.tar.xz", link_sha,
       from + extracting + failed + folder + "/bin/ffmpeg in the archive is a symbolic link, not a program\n"},
      {"an ffmpeg that does not run", "/nolength/broken.tar.xz", broken_sha,
       from + extracting + failed + "the unpacked ffmpeg does not run on this system\n"},
      {"an archive cut short", "/nolength/cut.tar.xz", cut_sha,
       from + extracting + failed + "the archive is damaged: it is cut short\n"},
      {"the connection cut mid-body", "/drop/ffmpeg.tar.xz", good_sha, from, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(bin);
    const Fetch run = download(server.url(c.path), c.sha);
    EXPECT_FALSE(run.written);
    if (c.cut) {
      EXPECT_TRUE(run.output.starts_with(c.output)) << run.output;
      EXPECT_NE(run.output.find(failed), std::string::npos) << run.output;
      EXPECT_EQ(run.output.find("Extracting"), std::string::npos) << run.output;
    } else {
      EXPECT_EQ(run.output, c.output);
    }
    // Neither the archive nor a temporary file nor a program is left.
    EXPECT_EQ(test::names_in(bin), std::vector<std::string>{});
  }
}

// An interrupt while the archive arrives stops the fetch; what it wrote is removed before the program ends.
TEST_F(FfmpegTarXzDownload, AnInterruptMidFetchLeavesNothingBehind) {
  const test::FixtureServer server(www, 0, test_pem);
  const fs::path pid_file = scratch.path / "pid";
  const fs::path lines = scratch.path / "lines";
  test::TestParent parent({"ffmpeg", pid_file.string(), server.url("/stall/30/ffmpeg.tar.xz"), good_sha,
                           bin.string(), test::test_settings().https_ca_file, lines.string()});
  const std::string pid = test::first_line_when_written(pid_file);
  ASSERT_FALSE(pid.empty());
  // Half the archive has arrived, and written aside, when the first progress line shows; the rest waits 30 s.
  ASSERT_TRUE(test::wait_until([&] { return read_file(lines).find("\rDownloading: ") != std::string::npos; }));
  ASSERT_EQ(test::names_in(bin).size(), 1u);
  ASSERT_TRUE(test::send_signal("INT", pid));
  ASSERT_TRUE(test::process_ends(pid));
  parent.thread.join();
  EXPECT_NE(parent.exit_code, 0);
  EXPECT_EQ(test::names_in(bin), std::vector<std::string>{});
}
#endif

}  // namespace
}  // namespace songcrate

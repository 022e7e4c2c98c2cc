// Unpacking a program from archives made to harm: links, folders, names outside the folder, bombs, and
// headers that lie about what inflates.
#include "startup/program_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "startup/ffmpeg_download.h"
#include "support/files.h"
#include "support/fixture_server.h"
#include "support/releases.h"
#include "support/run_context.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

constexpr int regular = 0100755;

nlohmann::json zeros_member(const std::string& name, int megabytes) {
  return {{"name", name}, {"zeros_mb", megabytes}, {"mode", regular}};
}

TEST(ProgramArchive, OnlyARegularFileWithinTheBoundsIsUnpacked) {
  struct Case {
    std::string name;
    std::vector<nlohmann::json> members;
    std::string error;  // empty: unpacked
    std::string bytes;  // what reaches the sink
  };
  const std::string program = "#!/bin/sh\necho 'deno 2.5.0'\n";
  nlohmann::json lying = zeros_member("deno", 200);
  lying["declared"] = 2000;
  const Case cases[] = {
      {"a program", {test::zip_member("deno", program)}, "", program},
      {"a link", {test::zip_member("deno", "/bin/sh", 0120777)},
       "deno in deno.zip is a symbolic link, not a program", ""},
      {"a folder", {test::zip_member("deno", "", 0040755)}, "deno in deno.zip is a folder, not a program", ""},
      {"a device", {test::zip_member("deno", "", 0020644)}, "deno in deno.zip is not a regular file, not a program", ""},
      {"a path outside", {test::zip_member("../deno", program)}, "deno.zip names a file outside its folder: ../deno", ""},
      {"a path from the root", {test::zip_member("/deno", program)}, "deno.zip names a file outside its folder: /deno", ""},
      {"1 MB inflating to 1000 MB", {zeros_member("deno", 1000)},
       "deno in deno.zip unpacks to more than 300 MB, more than a program can be", ""},
      {"200 MB packed a thousand to one", {zeros_member("deno", 200)},
       "deno in deno.zip unpacks to more than 50 times its packed size, which no program does", ""},
      {"a header declaring 2000 bytes of 200 MB", {lying}, "deno in deno.zip unpacks to more than it declares", ""},
  };
  const test::TempDir scratch;
  const fs::path file = scratch.path / "deno.zip";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_zip(file, nlohmann::json(c.members));
    std::string received;
    const MemberUnpacked unpacked = unpack_zip_file_member(
        file, "deno.zip", [](std::string_view name) { return name.ends_with("deno"); },
        [&received](std::string_view chunk) {
          received.append(chunk);
          return true;
        });
    EXPECT_EQ(unpacked.ok, c.error.empty());
    EXPECT_EQ(unpacked.found, c.error.empty());
    EXPECT_EQ(unpacked.error, c.error);
    // A refused member hands nothing on: its bounds are checked before the first chunk.
    EXPECT_EQ(received, c.bytes);
  }
}

// The ffmpeg download unpacks its member within the same bounds: a harmful one is refused by name, and the
// earlier ffmpeg.exe stays.
TEST(ProgramArchive, TheFfmpegDownloadRefusesAHarmfulMember) {
  const std::pair<std::vector<nlohmann::json>, std::string> cases[] = {
      {{test::zip_member("x/bin/ffmpeg.exe", "C:/Windows/notepad.exe", 0120777)},
       "x/bin/ffmpeg.exe in the archive is a symbolic link, not a program"},
      {{test::zip_member("../../bin/ffmpeg.exe", "MZ")},
       "the archive names a file outside its folder: ../../bin/ffmpeg.exe"},
      {{zeros_member("x/bin/ffmpeg.exe", 400)},
       "x/bin/ffmpeg.exe in the archive unpacks to more than 300 MB, more than a program can be"},
  };
  const test::TempDir scratch;
  const fs::path app = scratch.path / "app";
  test::write_file(app / "ffmpeg.exe", "old copy");
  const test::FixtureServer server(scratch.path, 0, fs::path(SONGCRATE_SOURCE_DIR) / "tests/support/self_signed.pem");
  for (const auto& [members, error] : cases) {
    SCOPED_TRACE(error);
    test::write_zip(scratch.path / "ffmpeg.zip", nlohmann::json(members));
    test::TestRun fetch;
    const FfmpegArchive archive{server.url("/ffmpeg.zip"), test::sha256_hex(test::read_file(scratch.path / "ffmpeg.zip")),
                                test::test_settings().https_ca_file};
    EXPECT_FALSE(download_ffmpeg(fetch.context.out, app, archive));
    EXPECT_EQ(fetch.transcript.substr(fetch.transcript.find("\nExtracting")),
              "\nExtracting ffmpeg.exe...\n\nERROR: Failed to download ffmpeg: " + error + "\n");
    EXPECT_EQ(test::names_in(app), std::vector<std::string>{"ffmpeg.exe"});
    EXPECT_EQ(test::read_file(app / "ffmpeg.exe"), "old copy");
  }
}

TEST(ProgramArchive, TheBoundsHoldForEveryFormatsUnpacking) {
  const std::uint64_t mb = 1024 * 1024;
  EXPECT_EQ(unpack_bound_crossed(300 * mb, 100 * mb, "ffmpeg", "a.tar.xz"), std::nullopt);
  EXPECT_EQ(unpack_bound_crossed(300 * mb + 1, 300 * mb, "ffmpeg", "a.tar.xz"),
            "ffmpeg in a.tar.xz unpacks to more than 300 MB, more than a program can be");
  EXPECT_EQ(unpack_bound_crossed(mb, 10, "ffmpeg", "a.tar.xz"), std::nullopt);  // below the ratio's floor
  EXPECT_EQ(unpack_bound_crossed(mb + 1, 0, "ffmpeg", "a.tar.xz"),
            "ffmpeg in a.tar.xz unpacks to more than 50 times its packed size, which no program does");
  EXPECT_EQ(unpack_bound_crossed(50 * mb - 1, mb, "ffmpeg", "a.tar.xz"), std::nullopt);
  EXPECT_NE(unpack_bound_crossed(50 * mb, mb, "ffmpeg", "a.tar.xz"), std::nullopt);
  EXPECT_EQ(unpack_bound_crossed(2 * mb, mb, "ffmpeg", "a.tar.xz", UnpackBounds{mb, 50}),
            "ffmpeg in a.tar.xz unpacks to more than 1 MB, more than a program can be");

  const std::pair<std::string, bool> names[] = {
      {"deno", true},          {"ffmpeg-7/bin/ffmpeg", true}, {"a/../b", false},  {"../ffmpeg", false},
      {"/usr/bin/ffmpeg", false}, {"C:/ffmpeg.exe", false},   {"bin\\..\\..\\x", false}, {"", false},
      {"a..b/c", true},
  };
  for (const auto& [name, inside] : names) EXPECT_EQ(member_name_inside(name), inside) << name;
}

}  // namespace
}  // namespace songcrate

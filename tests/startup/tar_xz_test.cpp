// Reading a program out of a .tar.xz archive: what is taken, and what is refused, from archives Python writes.
#ifndef _WIN32
#include "startup/tar_xz.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/files.h"
#include "support/tar_xz.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using test::TarEntry;

// Bytes that hardly compress, so that a member's packed size follows its own.
std::string filler(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t state = 99;
  for (char& c : bytes) {
    state = state * 1664525 + 1013904223;
    c = static_cast<char>('A' + (state >> 24) % 26);
  }
  return bytes;
}

bool last_part_is_ffmpeg(std::string_view name) { return name == "ffmpeg" || name.ends_with("/ffmpeg"); }

TEST(TarXz, TheChosenMemberIsTakenAndRefusedWhereItIsNoProgram) {
  const std::string program = "#!/bin/sh\necho ffmpeg version stand-in\n";
  const std::string long_folder(140, 'f');
  struct Case {
    std::string name;
    std::vector<TarEntry> entries;
    std::string format = "gnu";
    std::optional<std::size_t> keep;  // bytes of the tar stream kept
    UnpackBounds bounds{};
    std::string taken;                // what the sink got
    bool found = false;
    std::string error;                // what the cause starts with; empty: ok
  };
  const std::vector<Case> cases = {
      {"bin/ffmpeg in the build's folder",
       {{"build/README.txt", "read me"}, {"build/bin/ffmpeg", program}, {"build/bin/ffprobe", "probe"}},
       "gnu", {}, {}, program, true, ""},
      {"ffmpeg at the top of the build's folder", {{"./build/ffmpeg", program}}, "gnu", {}, {}, program, true, ""},
      {"a GNU long name", {{long_folder + "/bin/ffmpeg", program}}, "gnu", {}, {}, program, true, ""},
      {"a pax path", {{long_folder + "/bin/ffmpeg", program}}, "pax", {}, {}, program, true, ""},
      {"a ustar prefix", {{long_folder + "/bin/ffmpeg", program}}, "ustar", {}, {}, program, true, ""},
      {"the first of two, after a large member",
       {{"build/doc.bin", filler(300000)}, {"a/ffmpeg", program}, {"b/ffmpeg", "second"}}, "gnu", {}, {}, program,
       true, ""},
      {"none", {{"build/bin/ffprobe", "probe"}, {"build/bin/ffmpeg.txt", "not it"}}, "gnu", {}, {}, "", false, ""},
      {"a symbolic link", {{"build/bin/ffmpeg", "", '2', "/bin/sh"}}, "gnu", {}, {}, "", false,
       "build/bin/ffmpeg in the archive is a symbolic link, not a program"},
      {"a hard link", {{"build/sh", program}, {"build/bin/ffmpeg", "", '1', "build/sh"}}, "gnu", {}, {}, "", false,
       "build/bin/ffmpeg in the archive is a hard link, not a program"},
      {"a named pipe", {{"build/ffmpeg", "", '6'}}, "gnu", {}, {}, "", false,
       "build/ffmpeg in the archive is not a regular file"},
      {"a folder of that name is passed over", {{"build/ffmpeg", "", '5'}}, "gnu", {}, {}, "", false, ""},
      {"a path outside", {{"../bin/ffmpeg", program}}, "gnu", {}, {}, "", false,
       "the archive names a file outside its folder: ../bin/ffmpeg"},
      {"an absolute path", {{"/usr/bin/ffmpeg", program}}, "gnu", {}, {}, "", false,
       "the archive names a file outside its folder: /usr/bin/ffmpeg"},
      {"larger than the bound", {{"build/bin/ffmpeg", filler(5000)}}, "gnu", {}, {4096, 50}, "", false,
       "build/bin/ffmpeg in the archive unpacks to more than 4096 bytes"},
      {"inflating past the ratio", {{"build/zeros", "", '0', "", 8 * 1024 * 1024}, {"build/bin/ffmpeg", program}},
       "gnu", {}, {}, "", false, "the archive inflates to more than 50 times its size"},
      {"the tar cut short within the member", {{"build/bin/ffmpeg", filler(5000)}}, "gnu", 512 + 2000, {}, "",
       false, "the archive is damaged: it is cut short"},
      {"the tar cut short within a header", {{"build/bin/ffmpeg", program}}, "gnu", 300, {}, "", false,
       "the archive is damaged: it is cut short"},
      {"the tar ending without its closing blocks", {{"build/bin/ffprobe", "probe"}}, "gnu", 1024, {}, "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir scratch;
    const fs::path file = scratch.path / "build.tar.xz";
    static_cast<void>(test::write_tar_xz(file, c.entries, c.format, c.keep));
    std::string taken;
    const MemberUnpacked unpacked = unpack_tar_xz_member(
        file, "the archive", last_part_is_ffmpeg,
        [&taken](std::string_view chunk) {
          taken.append(chunk);
          return true;
        },
        c.bounds);
    EXPECT_EQ(unpacked.ok, c.error.empty()) << unpacked.error;
    EXPECT_EQ(unpacked.found, c.found);
    EXPECT_TRUE(unpacked.error.starts_with(c.error)) << unpacked.error;
    EXPECT_EQ(unpacked.error.empty(), c.error.empty()) << unpacked.error;
    if (c.found) {
      EXPECT_EQ(taken, c.taken);
    }
  }
}

// What is wrong with the file itself: not xz at all, cut short, a damaged header; and a sink that refuses.
TEST(TarXz, DamagedArchivesAndARefusingSinkStopTheUnpacking) {
  const test::TempDir scratch;
  const fs::path good = scratch.path / "good.tar.xz";
  static_cast<void>(test::write_tar_xz(good, {{"build/bin/ffmpeg", filler(20000)}}));
  const std::string bytes = test::read_file(good);
  test::write_file(scratch.path / "plain.txt", "not an xz stream at all");
  test::write_file(scratch.path / "cut.tar.xz", bytes.substr(0, bytes.size() / 2));
  // A header whose checksum no longer matches: the tar stream itself altered before it is packed.
  const fs::path altered = scratch.path / "altered.tar.xz";
  {
    const std::string script =
        "import io, lzma, sys, tarfile\n"
        "buf = io.BytesIO()\n"
        "with tarfile.open(fileobj=buf, mode='w', format=tarfile.GNU_FORMAT) as t:\n"
        "    info = tarfile.TarInfo('build/bin/ffmpeg'); info.size = 3\n"
        "    t.addfile(info, io.BytesIO(b'abc'))\n"
        "raw = bytearray(buf.getvalue()); raw[0] = ord('x')\n"
        "open(sys.argv[1], 'wb').write(lzma.compress(bytes(raw), format=lzma.FORMAT_XZ))\n";
    ASSERT_TRUE(run_process("python3", {"-c", script, altered.string()}).succeeded());
  }
  struct Case {
    std::string file;
    bool sink_accepts;
    std::string error;
  };
  const Case cases[] = {
      {"plain.txt", true, "the archive cannot be read: it is not an xz archive"},
      {"cut.tar.xz", true, "the archive is damaged: it is cut short"},
      {"altered.tar.xz", true, "the archive is damaged: a header's checksum does not match"},
      {"good.tar.xz", false, ""},
      {"missing.tar.xz", true, "the archive cannot be read from the disk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const MemberUnpacked unpacked =
        unpack_tar_xz_member(scratch.path / c.file, "the archive", last_part_is_ffmpeg,
                             [&c](std::string_view) { return c.sink_accepts; });
    EXPECT_FALSE(unpacked.ok);
    EXPECT_EQ(unpacked.error, c.error);
  }
}

}  // namespace
}  // namespace songcrate
#endif

#include "support/releases.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "platform/process.h"
#include "base/text.h"
#include "platform/sha256.h"
#include "support/files.h"

namespace songcrate::test {

void write_latest_releases(const std::filesystem::path& root, const std::string& extractor_version,
                           const std::string& js_runtime_version) {
  static const char* const script = R"(
import hashlib, os, sys, zipfile
root, extractor, js_runtime, archive = sys.argv[1:5]
digest = lambda data: hashlib.sha256(data).hexdigest()
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    open(path, 'wb').write(data)
zipapp = ('#!/bin/sh\necho ' + extractor + '\n').encode()
standalone = ('#!/bin/sh\necho ' + extractor + '\necho standalone\n').encode()
write(os.path.join(root, 'yt-dlp', 'yt-dlp'), zipapp)
write(os.path.join(root, 'yt-dlp', 'yt-dlp_linux'), standalone)
write(os.path.join(root, 'yt-dlp', 'SHA2-256SUMS'),
      (digest(b'windows') + '  yt-dlp.exe\n' + digest(zipapp) + '  yt-dlp\n' + digest(standalone) +
       '  yt-dlp_linux\n').encode())
path = os.path.join(root, 'deno', archive)
os.makedirs(os.path.dirname(path), exist_ok=True)
with zipfile.ZipFile(path, 'w', zipfile.ZIP_DEFLATED) as z:
    member = zipfile.ZipInfo('deno')
    member.external_attr = 0o755 << 16
    z.writestr(member, "#!/bin/sh\necho 'deno " + js_runtime + " (stable, release, x86_64-unknown-linux-gnu)'\n")
write(path + '.sha256sum', (digest(open(path, 'rb').read()) + '  ' + archive + '\n').encode())
)";
  const ProcessResult made =
      run_process("python3", {"-c", script, root.string(), extractor_version, js_runtime_version, deno_archive_name});
  ASSERT_TRUE(made.succeeded()) << made.err;
}

void write_zip(const std::filesystem::path& file, const nlohmann::json& members) {
  static const char* const script = R"(
import json, os, struct, sys, zlib
path, members = sys.argv[1], json.loads(sys.argv[2])
out, central = bytearray(), bytearray()
for m in members:
    name = m['name'].encode()
    if 'zeros_mb' in m:
        chunk = b'\0' * (1 << 20)
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        block = c.compress(chunk) + c.flush(zlib.Z_FULL_FLUSH)
        packed = block * m['zeros_mb'] + zlib.compressobj(9, zlib.DEFLATED, -15).flush()
        crc = 0
        for _ in range(m['zeros_mb']): crc = zlib.crc32(chunk, crc)
        size = m['zeros_mb'] << 20
    else:
        data = m['text'].encode()
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = c.compress(data) + c.flush()
        crc, size = zlib.crc32(data), len(data)
    size = m.get('declared', size)
    offset = len(out)
    out += struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, 8, 0, 0, crc, len(packed), size, len(name), 0) + name + packed
    central += struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, (3 << 8) | 20, 20, 0, 8, 0, 0, crc, len(packed), size,
                           len(name), 0, 0, 0, 0, m['mode'] << 16, offset) + name
start = len(out)
out += central + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, len(members), len(members), len(central), start, 0)
os.makedirs(os.path.dirname(path), exist_ok=True)
open(path, 'wb').write(out)
)";
  const ProcessResult made = run_process("python3", {"-c", script, file.string(), members.dump()});
  ASSERT_TRUE(made.succeeded()) << made.err;
}

nlohmann::json zip_member(const std::string& name, const std::string& text, int mode) {
  return {{"name", name}, {"text", text}, {"mode", mode}};
}

void write_release(const std::filesystem::path& root, const std::string& extractor_body,
                   const nlohmann::json& deno_members) {
  const std::string program = "#!/bin/sh\n" + extractor_body + "\n";
  write_file(root / "yt-dlp" / "yt-dlp", program);
  write_file(root / "yt-dlp" / "yt-dlp_linux", program);
  write_file(root / "yt-dlp" / "SHA2-256SUMS", sha256_hex(program) + "  yt-dlp\n" + sha256_hex(program) +
                                                   "  yt-dlp_linux\n");
  const std::filesystem::path archive = root / "deno" / deno_archive_name;
  write_zip(archive, deno_members);
  write_file(archive.string() + ".sha256sum", sha256_hex(read_file(archive)) + "  " + deno_archive_name + "\n");
}

std::string release_of_today() {
  const std::chrono::year_month_day today{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
  char text[16];
  std::snprintf(text, sizeof text, "%04d.%02u.%02u", static_cast<int>(today.year()),
                static_cast<unsigned>(today.month()), static_cast<unsigned>(today.day()));
  return text;
}

std::string sha256_hex(const std::string& bytes) {
  const Sha256Digest digest = sha256_digest(bytes);
  EXPECT_TRUE(digest.ok) << digest.error;
  return hex_text(digest.bytes);
}

void write_windows_extractor_release(const std::filesystem::path& root, const std::string& program,
                                     const std::optional<std::string>& published) {
  write_file(root / "yt-dlp.exe", program);
  write_file(root / "SHA2-256SUMS", sha256_hex("zipapp") + "  yt-dlp\n" + sha256_hex(published.value_or(program)) +
                                        "  yt-dlp.exe\n" + sha256_hex("standalone") + "  yt-dlp_linux\n");
}

}  // namespace songcrate::test

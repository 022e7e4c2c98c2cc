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

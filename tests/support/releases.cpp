#include "support/releases.h"

#include <gtest/gtest.h>

#include "platform/process.h"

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

}  // namespace songcrate::test

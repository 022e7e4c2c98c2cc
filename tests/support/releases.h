// A stand-in "latest release" of yt-dlp and of Deno for the fetching of both: small scripts answering
// --version, published with their checksum files as the real releases publish them.
#pragma once

#include <filesystem>
#include <string>

namespace songcrate::test {

// The name of Deno's archive for Linux on x86-64, as its releases publish it.
inline const std::string deno_archive_name = "deno-x86_64-unknown-linux-gnu.zip";

// Writes «root»/yt-dlp/ (the zipapp "yt-dlp" and the standalone build "yt-dlp_linux", which answer
// `extractor_version`, and SHA2-256SUMS) and «root»/deno/ (the archive holding "deno", which answers
// "deno «js_runtime_version» (…)", and its .sha256sum file); the standalone build says "standalone" on a
// second line. Fails the calling test when it cannot.
void write_latest_releases(const std::filesystem::path& root, const std::string& extractor_version,
                           const std::string& js_runtime_version);

}  // namespace songcrate::test

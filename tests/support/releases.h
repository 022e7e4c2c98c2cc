// A stand-in "latest release" of yt-dlp and of Deno for the fetching of both: small scripts (or, for
// Windows, a stand-in program) answering --version, published with their checksum files as the real
// releases publish them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace songcrate::test {

// The name of Deno's archive for Linux on x86-64, as its releases publish it.
inline const std::string deno_archive_name = "deno-x86_64-unknown-linux-gnu.zip";

// Writes «root»/yt-dlp/ (the zipapp "yt-dlp" and the standalone build "yt-dlp_linux", which answer
// `extractor_version`, and SHA2-256SUMS) and «root»/deno/ (the archive holding "deno", which answers
// "deno «js_runtime_version» (…)", and its .sha256sum file); the standalone build says "standalone" on a
// second line. Fails the calling test when it cannot.
void write_latest_releases(const std::filesystem::path& root, const std::string& extractor_version,
                           const std::string& js_runtime_version);

// Writes a ZIP archive byte by byte, so that its members may say what no archiver writes. Each member of the
// JSON array is {"name", "mode" (a Unix mode, file type included), and "text" or "zeros_mb" (that many MB of
// zeros, deflated a MB at a time with the dictionary reset between, so 1000 MB cost one MB's compression)},
// with "declared" giving the size its headers declare in place of the true one. Fails the calling test when
// it cannot.
void write_zip(const std::filesystem::path& file, const nlohmann::json& members);

// One archive member for write_zip: a regular executable file holding `text`, or of another mode.
nlohmann::json zip_member(const std::string& name, const std::string& text, int mode = 0100755);

// A stand-in release whose programs misbehave as a test asks: written as write_latest_releases writes its
// release, with the zipapp's and the standalone build's shell body after "#!/bin/sh" (a checksum file
// matching them both) and Deno's archive holding `deno_members` as write_zip writes them.
void write_release(const std::filesystem::path& root, const std::string& extractor_body,
                   const nlohmann::json& deno_members);

// Today as yt-dlp numbers its releases (YYYY.MM.DD).
std::string release_of_today();

// The SHA-256 of the bytes in lower-case hex, as checksum files give it.
std::string sha256_hex(const std::string& bytes);

// Writes «root»/yt-dlp.exe holding `program` and «root»/SHA2-256SUMS, which gives the SHA-256 of `program`
// for it, or that of `published` instead when given (a checksum file that does not match its release), as
// yt-dlp's releases list it among their other files. Fails the calling test when it cannot.
void write_windows_extractor_release(const std::filesystem::path& root, const std::string& program,
                                     const std::optional<std::string>& published = std::nullopt);

}  // namespace songcrate::test

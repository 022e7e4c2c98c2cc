// Fetching a program from its published release: over HTTPS only, bounded in size and time, checked against
// the SHA-256 the release publishes beside it, and put in place under its final name only once it matches.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/run_context.h"

namespace songcrate {

// Releases publish programs of a few tens of MB; checksum files are a few lines.
inline constexpr std::uint64_t release_file_limit = 100 * 1024 * 1024;
inline constexpr std::uint64_t checksum_file_limit = 1024 * 1024;

// Where a release's files lie, whom to trust for them, and how long and large a fetch may be.
struct ReleaseSource {
  std::string base;     // https address the files' names are appended to, after a slash
  std::string ca_file;  // PEM file of certificate authorities trusted instead of the system's; empty: the system's
  std::uint64_t file_limit = release_file_limit;  // bytes of one program file or archive
  std::chrono::milliseconds wait_limit = std::chrono::seconds(30);     // connecting, and each wait for data
  std::chrono::milliseconds transfer_limit = std::chrono::minutes(15);  // one file, whole
  // A transfer slower than this many bytes a second over a window fails, rather than keep the start waiting.
  std::uint64_t least_rate = default_least_fetch_rate;
  std::chrono::milliseconds rate_window = default_fetch_rate_window;
};

// Looks at a fetched program under its temporary name, before it takes the place of any earlier one; false,
// with the cause in `error`, keeps it out.
using ProgramProof = std::function<bool(const std::filesystem::path& written, std::string* error)>;

// What a fetch tells while it runs, and how it is abandoned.
struct FetchWatch {
  // Called with each chunk: the bytes received so far and the announced total (0 when none was).
  std::function<void(std::uint64_t received, std::uint64_t total)> progress;
  std::function<bool()> stop;  // asked about once a second; true abandons the fetch ("… stopped")
};

// Fetches «base»/«file» and the checksum file «base»/«checksums», and writes the file as the program
// `destination` (executable), through a temporary file beside it that takes the final name only when its
// SHA-256 is the one the checksum file gives for `file` and `prove` (when given) accepts it; false, with the
// cause in `error` and an earlier program left as it was, on any failure.
[[nodiscard]] bool fetch_release_program(const ReleaseSource& source, const std::string& file, const std::string& checksums,
                           const std::filesystem::path& destination, std::string* error,
                           const ProgramProof& prove = {}, const FetchWatch& watch = {});

// Fetches the ZIP archive «base»/«archive» and its checksum file «base»/«archive».sha256sum and, once the
// archive's SHA-256 matches, writes its member `member` (unpacked within a program's bounds) as the program
// `destination` as fetch_release_program does; no copy of the archive remains. False likewise.
[[nodiscard]] bool fetch_release_archive_program(const ReleaseSource& source, const std::string& archive,
                                   const std::string& member, const std::filesystem::path& destination,
                                   std::string* error, const ProgramProof& prove = {},
                                   const FetchWatch& watch = {});

// The SHA-256 (lower-case hex) that the checksum file's text gives for the file `name`: its line
// "«digest»  «name»" (also "«digest» *«name»"), or, in a file that names no file at all, its one digest
// (a bare digest, or PowerShell's "Hash : «digest»"); nothing when it gives none.
std::optional<std::string> published_digest(std::string_view checksums, std::string_view name);

}  // namespace songcrate

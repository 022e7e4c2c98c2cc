#include "startup/ffmpeg_download.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/console.h"
#include "common/files.h"
#include "common/http.h"
#include "base/text.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "startup/program_archive.h"
#ifndef _WIN32
#include "startup/tar_xz.h"
#endif

namespace songcrate {
namespace {

constexpr std::uint64_t megabyte = 1024 * 1024;

// What the download gave: ok, or the text the one error line shows (empty when the taker refused a chunk:
// the cause is then the taker's).
struct FetchedArchive {
  bool ok = false;
  std::string error;
};

// The host part of an address: no scheme, user, port or path.
std::string host_of(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) url.remove_prefix(scheme_end + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') return std::string(url.substr(1, url.find(']') - 1));
  return std::string(url.substr(0, url.find(':')));
}

// A content-length value: digits only, and small enough to count in.
std::optional<std::uint64_t> parse_length(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Fetches the archive, handing its body to `take` and writing the progress line as it arrives; not ok, with
// the cause, when the server or the transfer failed, `take` refused a chunk or `stop` (when given) said so.
FetchedArchive fetch_archive(const Reporter& out, const FfmpegArchive& archive,
                             const std::function<bool(std::string_view)>& take,
                             const std::function<bool()>& stop = {}) {
  FetchedArchive result;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  long status = 0;
  bool bad_length = false;
  bool refused = false;

  HttpStreamHandlers handlers;
  handlers.on_headers = [&](long code, const HttpHeaders& headers) {
    status = code;
    if (const auto found = headers.find("content-length"); found != headers.end()) {
      const auto length = parse_length(found->second);
      bad_length = !length;
      total = length.value_or(0);
    }
  };
  handlers.on_chunk = [&](std::string_view chunk) {
    // An error page or a length we cannot trust is not worth receiving.
    if (status >= 400 || bad_length) return false;
    if (chunk.empty()) return true;
    if (!take(chunk)) {
      refused = true;
      return false;
    }
    received += chunk.size();
    if (total > 0) {
      write(out, ffmpeg_progress_text(received, total));
      flush_output(out);
    }
    return true;
  };
  handlers.stop = stop;
  HttpTrust trust;
  trust.https_only = true;
  trust.ca_file = archive.ca_file;
  const HttpLimits limits{std::chrono::seconds(30), std::chrono::seconds(30), std::chrono::milliseconds(0),
                          archive.least_rate, archive.rate_window};
  const HttpResponse response = http_get_streamed(archive.url, limits, handlers, trust);

  if (refused) {
    return result;
  } else if (status >= 400 || response.status >= 400) {
    result.error = "HTTP error " + std::to_string(status >= 400 ? status : response.status);
  } else if (bad_length) {
    result.error = "malformed content-length header";
  } else if (!response.ok) {
    result.error = response.error;
  } else {
    result.ok = true;
  }
  return result;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// The first member, in directory order, whose name ends in "bin/ffmpeg.exe": ok with found and its bytes;
// ok without found when the archive has none; not ok, with the cause, when the archive cannot be read or the
// member is refused (program_archive.h says why one is).
struct FfmpegMember {
  bool ok = false;
  bool found = false;
  std::string bytes;
  std::string error;
};

FfmpegMember ffmpeg_member(const std::string& archive) {
  FfmpegMember result;
  // Unpacked within a program's bounds: a regular file inside the archive's folder, of a program's size.
  const MemberUnpacked member = unpack_zip_bytes_member(
      archive, "the archive", [](std::string_view name) { return ends_with(name, "bin/ffmpeg.exe"); },
      [&result](std::string_view chunk) {
        result.bytes.append(chunk);
        return true;
      });
  result.found = member.found;
  result.error = member.error;
  if (!member.ok) {
    result.bytes.clear();
    return result;
  }
  result.ok = true;
  return result;
}

// The one error line of a failed download.
bool download_failed(const Reporter& out, const std::string& cause) {
  print(out, "\nERROR: Failed to download ffmpeg: " + cause);
  return false;
}

// True when the address names a .tar.xz archive (in any letter case, before any query), the form Linux builds
// are published in; any other is read as a ZIP.
bool names_tar_xz(std::string_view url) {
  const std::string path = to_lower(url.substr(0, url.find_first_of("?#")));
  return path.ends_with(".tar.xz");
}

#ifdef _WIN32
bool download_tar_xz(const Reporter& out, const std::filesystem::path&, const FfmpegArchive&) {
  return download_failed(out, "this build reads no .tar.xz archives; give a ZIP archive of ffmpeg instead");
}
#else
namespace fs = std::filesystem;

// The largest archive fetched: Linux builds with ffmpeg, ffprobe and ffplay are some 150 MB.
constexpr std::uint64_t tar_xz_limit = 512 * megabyte;
// How long the unpacked ffmpeg may take to answer -version before it takes its name: a static build is some
// 150 MB, read from a slow card the first time.
constexpr std::chrono::seconds proof_time_limit{30};

// The ffmpeg executable of a Linux build: "«folder»/bin/ffmpeg" or "«folder»/ffmpeg".
bool is_linux_ffmpeg(std::string_view name) {
  const std::size_t slash = name.find('/');
  if (slash == 0 || slash == std::string_view::npos) return false;
  const std::string_view rest = name.substr(slash + 1);
  return rest == "ffmpeg" || rest == "bin/ffmpeg";
}

// Makes the written program executable and starts it once, so that only an ffmpeg that runs here takes the
// name every later run starts; false with the cause.
bool prove_program(const fs::path& written, std::string* cause) {
  std::error_code ec;
  fs::permissions(written, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  if (ec) {
    *cause = "the unpacked ffmpeg cannot be made executable: " + ec.message();
    return false;
  }
  ProcessOptions options;
  options.time_limit = proof_time_limit;
  options.capture_stdout = true;
  options.capture_stderr = true;
  const ProcessResult run = run_process(path_utf8(written), {"-version"}, options);
  if (run.succeeded()) return true;
  *cause = "the unpacked ffmpeg does not run on this system";
  if (run.status == ProcessStatus::could_not_start) *cause += ": " + run.error;
  return false;
}

// Unpacks the archive's ffmpeg to `destination` through a temporary file beside it that takes the name once
// it runs; false with the cause (`missing` set when the archive holds none).
bool unpack_ffmpeg(const fs::path& archive_file, const fs::path& destination, bool* missing, std::string* cause) {
  std::string reason;
  const bool written = write_file_from(
      destination,
      [&](const FileSink& sink) {
        const MemberUnpacked member =
            unpack_tar_xz_member(archive_file, "the archive", is_linux_ffmpeg, [&sink](std::string_view chunk) {
              return !interrupt_pending() && sink(chunk);
            });
        if (interrupt_pending()) {
          *cause = "interrupted";
        } else if (member.ok && !member.found) {
          *missing = true;
        } else if (!member.ok) {
          *cause = member.error;
        }
        return member.found && member.ok;
      },
      [&](const fs::path& program) { return prove_program(program, cause); }, &reason);
  if (!written && cause->empty() && !*missing) *cause = "could not write " + path_utf8(destination) + ": " + reason;
  return written;
}

// Fetches a .tar.xz build into «folder» under a temporary name, checks its digest, unpacks its ffmpeg to
// «folder»/ffmpeg and removes the archive; prints as download_ffmpeg does.
bool download_tar_xz(const Reporter& out, const fs::path& folder, const FfmpegArchive& archive) {
  // An interrupt stops the fetch or the unpacking where it is, and what they wrote is removed before the
  // program ends: nothing half-made stays behind to be taken for a program.
  const InterruptHold hold;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return download_failed(out, "could not create " + path_utf8(folder) + ": " + ec.message());
  Sha256Stream taken;
  std::uint64_t received = 0;
  std::string cause;
  std::string reason;
  bool placed = false;
  bool missing = false;
  const fs::path archive_file = folder / "ffmpeg.tar.xz";
  // The archive is refused a name of its own once unpacked, which removes it: the write always gives false,
  // and `placed` and `cause` say what came of it.
  static_cast<void>(write_file_from(
      archive_file,
      [&](const FileSink& sink) {
        const FetchedArchive fetched = fetch_archive(
            out, archive,
            [&](std::string_view chunk) {
              received += chunk.size();
              if (received > tar_xz_limit) {
                cause = "the archive is larger than " + std::to_string(tar_xz_limit / megabyte) + " MB";
                return false;
              }
              if (!sha256_add(taken, chunk)) {
                cause = "SHA-256 could not be computed: " + taken.error;
                return false;
              }
              return sink(chunk);
            },
            [] { return interrupt_pending(); });
        if (!fetched.ok && !fetched.error.empty()) cause = interrupt_pending() ? "interrupted" : fetched.error;
        return fetched.ok;
      },
      [&](const fs::path& written) {
        print(out, "\nExtracting ffmpeg...");
        flush_output(out);
        const Sha256Digest digest = sha256_finish(taken);
        if (!digest.ok) {
          cause = "SHA-256 could not be computed: " + digest.error;
        } else if (hex_text(digest.bytes) != to_lower(archive.sha256)) {
          cause = "SHA-256 mismatch: expected " + archive.sha256 + ", got " + hex_text(digest.bytes);
        } else {
          placed = unpack_ffmpeg(written, folder / "ffmpeg", &missing, &cause);
        }
        return false;
      },
      &reason));
  if (missing) {
    print(out, "ERROR: Could not find ffmpeg in download");
    return false;
  }
  if (!placed) {
    return download_failed(out, !cause.empty() ? cause : "could not write " + path_utf8(archive_file) + ": " + reason);
  }
  print(out, "ffmpeg downloaded successfully");
  return true;
}
#endif

}  // namespace

std::string ffmpeg_progress_text(std::uint64_t received, std::uint64_t total) {
  const auto percent =
      static_cast<long long>(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return "\rDownloading: " + std::to_string(percent) + "% (" + std::to_string(received / megabyte) + "MB / " +
         std::to_string(total / megabyte) + "MB)";
}

bool download_ffmpeg(const Reporter& out, const std::filesystem::path& folder, const FfmpegArchive& archive) {
  print(out, "\nDownloading ffmpeg...");
  flush_output(out);
  if (archive.url.empty()) {
    return download_failed(out, "no ffmpeg build is published for this system; install ffmpeg with the system's "
                           "package manager");
  }
  // Without a digest to check, nothing downloaded could be trusted.
  if (archive.sha256.empty()) return download_failed(out, "no SHA-256 digest is set for the ffmpeg archive");
  print(out, "Downloading from " + host_of(archive.url) + "...");
  flush_output(out);

  if (names_tar_xz(archive.url)) return download_tar_xz(out, folder, archive);

  std::string bytes;
  const FetchedArchive body = fetch_archive(out, archive, [&bytes](std::string_view chunk) {
    bytes.append(chunk);
    return true;
  });
  if (!body.ok) return download_failed(out, body.error);
  print(out, "\nExtracting ffmpeg.exe...");
  flush_output(out);

  const Sha256Digest digest = sha256_digest(bytes);
  if (!digest.ok) return download_failed(out, "SHA-256 could not be computed: " + digest.error);
  const std::string digest_hex = hex_text(digest.bytes);
  if (digest_hex != to_lower(archive.sha256)) {
    return download_failed(out, "SHA-256 mismatch: expected " + archive.sha256 + ", got " + digest_hex);
  }
  const FfmpegMember member = ffmpeg_member(bytes);
  if (!member.ok) return download_failed(out, member.error);
  if (!member.found) {
    print(out, "ERROR: Could not find ffmpeg.exe in download");
    return false;
  }
  const std::filesystem::path destination = folder / "ffmpeg.exe";
  std::string reason;
  if (!write_file_bytes(destination, member.bytes, &reason)) {
    return download_failed(out, "could not write " + path_utf8(destination) + ": " + reason);
  }
  print(out, "ffmpeg downloaded successfully");
  return true;
}

}  // namespace songcrate

#include "startup/ffmpeg_download.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/console.h"
#include "common/files.h"
#include "common/http.h"
#include "base/text.h"
#include "platform/sha256.h"
#include "startup/program_archive.h"

namespace songcrate {
namespace {

constexpr std::uint64_t megabyte = 1024 * 1024;

// What the download gave: the archive's bytes, or the text the one error line shows.
struct FetchedArchive {
  bool ok = false;
  std::string bytes;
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

// The archive's body, with the progress line written as it arrives; not ok, with the cause, when the
// server or the transfer failed.
FetchedArchive fetch_archive(const Reporter& out, const FfmpegArchive& archive) {
  FetchedArchive result;
  std::string body;
  std::uint64_t total = 0;
  long status = 0;
  bool bad_length = false;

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
    body.append(chunk);
    if (total > 0) {
      write(out, ffmpeg_progress_text(body.size(), total));
      flush_output(out);
    }
    return true;
  };
  HttpTrust trust;
  trust.https_only = true;
  trust.ca_file = archive.ca_file;
  const HttpLimits limits{std::chrono::seconds(30), std::chrono::seconds(30)};
  const HttpResponse response = http_get_streamed(archive.url, limits, handlers, trust);

  if (status >= 400 || response.status >= 400) {
    result.error = "HTTP error " + std::to_string(status >= 400 ? status : response.status);
  } else if (bad_length) {
    result.error = "malformed content-length header";
  } else if (!response.ok) {
    result.error = response.error;
  } else {
    result.ok = true;
    result.bytes = std::move(body);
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

}  // namespace

std::string ffmpeg_progress_text(std::uint64_t received, std::uint64_t total) {
  const auto percent =
      static_cast<long long>(static_cast<double>(received) / static_cast<double>(total) * 100.0);
  return "\rDownloading: " + std::to_string(percent) + "% (" + std::to_string(received / megabyte) + "MB / " +
         std::to_string(total / megabyte) + "MB)";
}

bool download_ffmpeg(const Reporter& out, const std::filesystem::path& app_dir, const FfmpegArchive& archive) {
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

  const FetchedArchive body = fetch_archive(out, archive);
  if (!body.ok) return download_failed(out, body.error);
  print(out, "\nExtracting ffmpeg.exe...");
  flush_output(out);

  const Sha256Digest digest = sha256_digest(body.bytes);
  if (!digest.ok) return download_failed(out, "SHA-256 could not be computed: " + digest.error);
  const std::string digest_hex = hex_text(digest.bytes);
  if (digest_hex != to_lower(archive.sha256)) {
    return download_failed(out, "SHA-256 mismatch: expected " + archive.sha256 + ", got " + digest_hex);
  }
  const FfmpegMember member = ffmpeg_member(body.bytes);
  if (!member.ok) return download_failed(out, member.error);
  if (!member.found) {
    print(out, "ERROR: Could not find ffmpeg.exe in download");
    return false;
  }
  const std::filesystem::path destination = app_dir / "ffmpeg.exe";
  std::string reason;
  if (!write_file_bytes(destination, member.bytes, &reason)) {
    return download_failed(out, "could not write " + path_utf8(destination) + ": " + reason);
  }
  print(out, "ffmpeg downloaded successfully");
  return true;
}

}  // namespace songcrate

#include "startup/release_fetch.h"

#include <functional>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "common/files.h"
#include "common/http.h"
#include "platform/sha256.h"
#include "startup/program_archive.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

// A size limit as the error line shows it: in whole MB, or in bytes below one.
std::string size_text(std::uint64_t bytes) {
  constexpr std::uint64_t megabyte = 1024 * 1024;
  return bytes >= megabyte ? std::to_string(bytes / megabyte) + " MB" : std::to_string(bytes) + " bytes";
}

bool is_digest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

// Fetches `url` over https only (redirects too), handing its body to `take` chunk by chunk; false with the
// cause in `error` when the server answered anything but success, the body is announced or grows past
// `limit` bytes, `take` refuses a chunk (its cause is then the caller's) or the transfer fails.
bool fetch_bounded(const std::string& url, const std::string& name, std::uint64_t limit,
                   const ReleaseSource& source, const std::function<bool(std::string_view)>& take,
                   std::string* error, const FetchWatch& watch = {}) {
  long status = 0;
  bool too_large = false;
  bool refused = false;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  HttpStreamHandlers handlers;
  handlers.on_headers = [&](long code, const HttpHeaders& headers) {
    status = code;
    if (const auto found = headers.find("content-length"); found != headers.end()) {
      const std::string& length = found->second;
      // Twenty digits or more is past any limit; a length that is no number is left to the count.
      if (!length.empty() && length.find_first_not_of("0123456789") == std::string::npos) {
        too_large = length.size() >= 20 || std::stoull(length) > limit;
        if (!too_large) total = std::stoull(length);
      }
    }
  };
  handlers.stop = watch.stop;
  handlers.on_chunk = [&](std::string_view chunk) {
    if (status < 200 || status >= 300 || too_large) return false;
    received += chunk.size();
    if (received > limit) {
      too_large = true;
      return false;
    }
    refused = !take(chunk);
    if (!refused && watch.progress) watch.progress(received, total);
    return !refused;
  };
  HttpTrust trust;
  trust.https_only = true;
  trust.ca_file = source.ca_file;
  const HttpLimits limits{source.wait_limit, source.wait_limit, source.transfer_limit, source.least_rate,
                          source.rate_window};
  const HttpResponse response = http_get_streamed(url, limits, handlers, trust);
  const long answered = status != 0 ? status : response.status;
  if (refused) return false;
  if (too_large) {
    *error = name + " is larger than " + size_text(limit) + ", more than a release of it can be";
  } else if (response.ok && (answered < 200 || answered >= 300)) {
    *error = "the server answered HTTP " + std::to_string(answered) + " for " + name;
  } else if (!response.ok && answered >= 400) {
    *error = "the server answered HTTP " + std::to_string(answered) + " for " + name;
  } else if (!response.ok) {
    *error = name + " could not be fetched: " + response.error;
  } else {
    return true;
  }
  return false;
}

// The digest the checksum file «base»/«checksums» gives for `file`; nothing with the cause in `error`.
std::optional<std::string> fetch_published_digest(const ReleaseSource& source, const std::string& checksums,
                                                  const std::string& file, std::string* error) {
  std::string text;
  const bool fetched = fetch_bounded(source.base + "/" + checksums, checksums, checksum_file_limit, source,
                                     [&text](std::string_view chunk) {
                                       text.append(chunk);
                                       return true;
                                     },
                                     error);
  if (!fetched) return std::nullopt;
  std::optional<std::string> digest = published_digest(text, file);
  if (!digest) *error = checksums + " gives no SHA-256 for " + file;
  return digest;
}

// True when the digest taken over what was written is the expected one; false with the cause.
bool digest_matches(Sha256Stream& taken, const std::string& expected, const std::string& file, std::string* error) {
  const Sha256Digest digest = sha256_finish(taken);
  if (!digest.ok) {
    *error = "the SHA-256 of " + file + " could not be computed: " + digest.error;
    return false;
  }
  if (hex_text(digest.bytes) != expected) {
    *error = file + " does not match its SHA-256 in the release's checksum file (expected " + expected + ", got " +
             hex_text(digest.bytes) + ")";
    return false;
  }
  return true;
}

// Lets everyone run the written program, as an installed one may be run; false with the cause.
bool make_executable(const fs::path& written, std::string* error) {
  std::error_code ec;
  fs::permissions(written, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add, ec);
  if (ec) *error = "it cannot be made executable: " + ec.message();
  return !ec;
}

// Takes each chunk into the digest and hands it to the file being written; a chunk refused leaves the cause
// in `error` when it is the digest's (the file system's own reason goes to write_file_from).
std::function<bool(std::string_view)> digest_and_write(Sha256Stream& taken, const FileSink& sink,
                                                       std::string* error) {
  return [&taken, &sink, error](std::string_view chunk) {
    if (!sha256_add(taken, chunk)) {
      *error = "the SHA-256 could not be computed: " + taken.error;
      return false;
    }
    return sink(chunk);
  };
}

// The cause of a failed write_file_from: the one the steps gave, else the file system's.
std::string write_failure(const std::string& cause, const fs::path& destination, const std::string& reason) {
  return !cause.empty() ? cause : "could not write " + path_utf8(destination) + ": " + reason;
}

// Writes the archive's member `member` as the program `destination`, chunk by chunk, within the bounds of a
// program's unpacking; false with the cause.
bool unpack_program(const fs::path& archive_file, const std::string& archive, const std::string& member,
                    const fs::path& destination, const ProgramProof& prove, std::string* error) {
  std::string cause;
  std::string reason;
  const bool written = write_file_from(
      destination,
      [&](const FileSink& sink) {
        const MemberUnpacked unpacked = unpack_zip_file_member(
            archive_file, archive, [&member](std::string_view name) { return name == member; }, sink);
        cause = unpacked.ok && !unpacked.found ? archive + " holds no " + member : unpacked.error;
        return unpacked.ok && unpacked.found;
      },
      [&](const fs::path& file) { return make_executable(file, &cause) && (!prove || prove(file, &cause)); },
      &reason);
  if (!written) *error = write_failure(cause, destination, reason);
  return written;
}

}  // namespace

std::optional<std::string> published_digest(std::string_view checksums, std::string_view name) {
  std::vector<std::string> unnamed;  // digests on lines that name no file
  bool names_files = false;
  while (!checksums.empty()) {
    const std::size_t end = checksums.find('\n');
    const std::string line = trim(checksums.substr(0, end));
    checksums = end == std::string_view::npos ? std::string_view{} : checksums.substr(end + 1);
    const std::size_t blank = line.find_first_of(" \t");
    const std::string first = line.substr(0, blank);
    if (is_digest(first) && blank != std::string::npos) {
      std::string named = trim(std::string_view(line).substr(blank));
      if (!named.empty() && named.front() == '*') named.erase(0, 1);
      if (named == name) return to_lower(first);
      names_files = true;
      continue;
    }
    // A bare digest, or the last word of a "Hash : «digest»" line.
    const std::size_t last = line.find_last_of(" \t:");
    const std::string word = last == std::string::npos ? line : line.substr(last + 1);
    if (is_digest(word)) unnamed.push_back(to_lower(word));
  }
  if (names_files || unnamed.size() != 1) return std::nullopt;
  return unnamed.front();
}

bool fetch_release_program(const ReleaseSource& source, const std::string& file, const std::string& checksums,
                           const fs::path& destination, std::string* error, const ProgramProof& prove,
                           const FetchWatch& watch) {
  Sha256Stream taken;
  std::string cause;
  std::string reason;
  const bool written = write_file_from(
      destination,
      [&](const FileSink& sink) {
        return fetch_bounded(source.base + "/" + file, file, source.file_limit, source,
                             digest_and_write(taken, sink, &cause), &cause, watch);
      },
      // Checked once whole, and proven under its temporary name, before it takes the name any run would start.
      [&](const fs::path& written_file) {
        const std::optional<std::string> expected = fetch_published_digest(source, checksums, file, &cause);
        return expected && digest_matches(taken, *expected, file, &cause) && make_executable(written_file, &cause) &&
               (!prove || prove(written_file, &cause));
      },
      &reason);
  if (!written) *error = write_failure(cause, destination, reason);
  return written;
}

bool fetch_release_archive_program(const ReleaseSource& source, const std::string& archive,
                                   const std::string& member, const fs::path& destination, std::string* error,
                                   const ProgramProof& prove, const FetchWatch& watch) {
  Sha256Stream taken;
  std::string cause;
  std::string reason;
  bool unpacked = false;
  // The archive is written aside like any file, and unpacked from its temporary name once its digest matches;
  // it is then refused a name of its own, which removes it: the write always gives false, and `unpacked` and
  // `cause` say what came of it.
  static_cast<void>(write_file_from(
      destination.parent_path() / archive,
      [&](const FileSink& sink) {
        return fetch_bounded(source.base + "/" + archive, archive, source.file_limit, source,
                             digest_and_write(taken, sink, &cause), &cause, watch);
      },
      [&](const fs::path& written_archive) {
        const std::optional<std::string> expected =
            fetch_published_digest(source, archive + ".sha256sum", archive, &cause);
        unpacked = expected && digest_matches(taken, *expected, archive, &cause) &&
                   unpack_program(written_archive, archive, member, destination, prove, &cause);
        return false;
      },
      &reason));
  if (!unpacked) *error = write_failure(cause, destination.parent_path() / archive, reason);
  return unpacked;
}

}  // namespace songcrate

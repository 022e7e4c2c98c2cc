// HTTP client over libcurl: GET (whole or streamed), HEAD; http and https only, certificates verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/certificates.h"

namespace songcrate {

// Bounds on connecting and on each wait for data from the server, and optionally on the whole transfer and
// on how slowly its body may come.
struct HttpLimits {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds idle{10000};
  std::chrono::milliseconds whole{0};  // zero: a transfer may take as long as data keeps coming
  // A transfer that brings less than `least_rate` bytes a second over a `rate_window` once connected fails
  // (error "the transfer was slower than 10 KB/s for 30 s"); zero: no rate is asked for.
  std::uint64_t least_rate = 0;
  std::chrono::milliseconds rate_window{30000};
};

// Header names are lower-cased; a repeated header keeps its last value. Only the final response's
// headers are kept when redirects were followed.
using HttpHeaders = std::map<std::string, std::string>;

struct HttpResponse {
  bool ok = false;         // a response arrived in full; false on any transport failure (see error)
  long status = 0;         // status code of the final response, 0 when none arrived
  HttpHeaders headers;
  std::string body;        // empty for HEAD and for streamed transfers
  std::string error;       // why the transfer failed, when ok is false
};

// Fetches the address whole; redirects are followed within http and https; a failure is told by
// ok = false and error, never thrown.
[[nodiscard]] HttpResponse http_get(const std::string& url, const HttpLimits& limits);

// Sends a HEAD request; a failure is told as for http_get.
[[nodiscard]] HttpResponse http_head(const std::string& url, const HttpLimits& limits);

struct HttpStreamHandlers {
  // Called once the final response's status and headers are known, before any body chunk.
  std::function<void(long status, const HttpHeaders& headers)> on_headers;
  // Called for each received chunk of at most 8192 bytes; returning false aborts the transfer
  // (ok = false, error "aborted").
  std::function<bool(std::string_view chunk)> on_chunk;
  // Asked while the transfer waits or runs, about once a second and with every chunk; true abandons it
  // (ok = false, error "stopped").
  std::function<bool()> stop;
};

// Narrower trust than the default: certificates are verified either way.
struct HttpTrust {
  bool https_only = false;  // plain http refused, also as a redirect target
  std::string ca_file;      // PEM file of the certificate authorities trusted instead of the system's
  // The system's certificate authorities, where a test gives its own; nothing: as found on this system
  // (system_certificate_authorities).
  std::optional<CertificateAuthorities> system;
};

// The one line an https address fails with where the system's certificate authorities were not found:
// it names the setting that points to them.
extern const std::string_view no_certificate_authorities_text;

// Fetches the address, handing the body over chunk by chunk instead of keeping it; failures as for
// http_get.
[[nodiscard]] HttpResponse http_get_streamed(const std::string& url, const HttpLimits& limits,
                               const HttpStreamHandlers& handlers, const HttpTrust& trust = {});

}  // namespace songcrate

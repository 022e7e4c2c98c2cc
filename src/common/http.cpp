#include "common/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>

#include "platform/certificates.h"

namespace songcrate {
namespace {

constexpr std::size_t max_chunk = 8192;

// libcurl wants one process-wide initialisation before any handle exists; a function-local static
// gives that exactly once even if two threads get here together.
bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

using Clock = std::chrono::steady_clock;

struct Transfer {
  HttpLimits limits;
  const HttpStreamHandlers* stream = nullptr;  // null: the body is kept in response.body
  HttpResponse response;
  long parsed_status = 0;
  bool headers_handed_over = false;

  // The idle clock only runs once a connection stands: connecting is bounded by the connect limit.
  bool connected = false;
  Clock::time_point last_activity = Clock::now();

  // The rate's window: when it began and the bytes received by then; it begins when the connection stands.
  bool rate_window_open = false;
  Clock::time_point window_start;
  std::uint64_t received = 0;
  std::uint64_t received_at_window_start = 0;

  bool timed_out = false;
  bool crawled = false;
  bool aborted_by_handler = false;
  bool stopped = false;
  std::string handler_failure;  // a handler threw; the transfer stops with this text
};

// A rate as the crawl's error shows it: "10 KB/s", or bytes below a KB.
std::string rate_text(std::uint64_t bytes_per_second) {
  return bytes_per_second >= 1024 ? std::to_string(bytes_per_second / 1024) + " KB/s"
                                  : std::to_string(bytes_per_second) + " bytes/s";
}

// A window as the crawl's error shows it: whole seconds, or milliseconds below one.
std::string duration_text(std::chrono::milliseconds window) {
  return window.count() >= 1000 ? std::to_string(window.count() / 1000) + " s" : std::to_string(window.count()) + " ms";
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_http(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

void note_activity(Transfer& t) {
  t.connected = true;
  t.last_activity = Clock::now();
}

// Hands the final response's status and headers to the stream's owner, once.
bool hand_over_headers(Transfer& t) {
  if (t.headers_handed_over) return true;
  t.headers_handed_over = true;
  if (!t.stream || !t.stream->on_headers) return true;
  try {
    t.stream->on_headers(t.parsed_status, t.response.headers);
    return true;
  } catch (const std::exception& e) {
    t.handler_failure = std::string("header handler failed: ") + e.what();
  } catch (...) {
    t.handler_failure = "header handler failed";
  }
  return false;
}

std::size_t on_header_line(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  note_activity(t);
  try {
    const std::string_view line(data, length);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new response begins (after a redirect or an interim 1xx): only the last one's headers count.
      t.response.headers.clear();
      t.parsed_status = 0;
      const auto space = line.find(' ');
      if (space != std::string_view::npos) {
        const std::string_view rest = trim_http(line.substr(space + 1));
        long code = 0;
        for (char c : rest.substr(0, 3)) {
          if (c < '0' || c > '9') break;
          code = code * 10 + (c - '0');
        }
        t.parsed_status = code;
      }
      return length;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return length;  // the blank end line, or junk
    std::string name = lower_ascii(trim_http(line.substr(0, colon)));
    t.response.headers[name] = std::string(trim_http(line.substr(colon + 1)));
  } catch (...) {
    return 0;  // out of memory: a short count makes curl fail the transfer
  }
  return length;
}

std::size_t on_body_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  note_activity(t);
  t.received += length;
  if (!t.stream) {
    try {
      t.response.body.append(data, length);
    } catch (...) {
      t.handler_failure = "out of memory while receiving the body";
      return 0;
    }
    return length;
  }
  if (!hand_over_headers(t)) return 0;
  if (!t.stream->on_chunk) return length;
  try {
    // curl's receive buffer is set to the chunk size already; cutting here keeps the promise even
    // where a protocol layer hands over more at once.
    for (std::size_t done = 0; done < length; done += max_chunk) {
      if (!t.stream->on_chunk(std::string_view(data + done, std::min(max_chunk, length - done)))) {
        t.aborted_by_handler = true;
        return 0;
      }
    }
  } catch (const std::exception& e) {
    t.handler_failure = std::string("chunk handler failed: ") + e.what();
    return 0;
  } catch (...) {
    t.handler_failure = "chunk handler failed";
    return 0;
  }
  return length;
}

// True once a whole window has passed with fewer bytes than the least rate asks for; each window that
// brought enough starts the next.
bool crawling(Transfer& t, Clock::time_point now) {
  if (t.limits.least_rate == 0 || t.limits.rate_window.count() <= 0) return false;
  if (!t.rate_window_open) {
    t.rate_window_open = true;
    t.window_start = now;
    t.received_at_window_start = t.received;
    return false;
  }
  if (now - t.window_start < t.limits.rate_window) return false;
  const auto window_ms = static_cast<std::uint64_t>(t.limits.rate_window.count());
  if ((t.received - t.received_at_window_start) * 1000 < t.limits.least_rate * window_ms) {
    t.crawled = true;
    return true;
  }
  t.window_start = now;
  t.received_at_window_start = t.received;
  return false;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto& t = *static_cast<Transfer*>(user);
  if (t.stream && t.stream->stop) {
    try {
      t.stopped = t.stream->stop();
    } catch (...) {
      t.stopped = true;
    }
    if (t.stopped) return 1;
  }
  if (!t.connected) return 0;
  const Clock::time_point now = Clock::now();
  if (t.limits.idle.count() > 0 && now - t.last_activity > t.limits.idle) {
    t.timed_out = true;
    return 1;
  }
  return crawling(t, now) ? 1 : 0;
}

// A fresh socket means a new connection is being made: the connect limit governs until it stands.
int on_socket(void* user, curl_socket_t, curlsocktype) {
  static_cast<Transfer*>(user)->connected = false;
  return CURL_SOCKOPT_OK;
}

#if LIBCURL_VERSION_NUM >= 0x075000
// The connection stands (handshake included) and the request is about to go out: from here on the
// server owes us data.
int on_connected(void* user, char*, char*, int, int) {
  note_activity(*static_cast<Transfer*>(user));
  return CURL_PREREQFUNC_OK;
}
#endif

// Sets every option; false when the linked libcurl refuses one.
bool configure(CURL* curl, const std::string& url, bool head, const HttpTrust& trust, Transfer& t,
               char* error_buffer) {
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    if (curl_easy_setopt(curl, option, value) != CURLE_OK) ok = false;
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_USERAGENT, "songcrate");
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  const CertificateAuthorities& system = trust.system ? *trust.system : system_certificate_authorities();
  if (!trust.ca_file.empty()) {
    set(CURLOPT_CAINFO, trust.ca_file.c_str());
  } else if (system.system_store) {
    set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  } else if (!system.file.empty() || !system.folder.empty()) {
    // Handed over even where they are the library's own default: a statically linked TLS library looks
    // only where the machine it was built on keeps them. A null file drops that default.
    set(CURLOPT_CAINFO, system.file.empty() ? nullptr : system.file.c_str());
    if (!system.folder.empty()) set(CURLOPT_CAPATH, system.folder.c_str());
  }
#if LIBCURL_VERSION_NUM >= 0x075500
  const char* protocols = trust.https_only ? "https" : "http,https";
  set(CURLOPT_PROTOCOLS_STR, protocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
#else
  const long protocols = trust.https_only ? CURLPROTO_HTTPS : (CURLPROTO_HTTP | CURLPROTO_HTTPS);
  set(CURLOPT_PROTOCOLS, protocols);
  set(CURLOPT_REDIR_PROTOCOLS, protocols);
#endif
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.limits.connect.count()));
  if (t.limits.whole.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(t.limits.whole.count()));
  set(CURLOPT_BUFFERSIZE, static_cast<long>(max_chunk));
  if (head) set(CURLOPT_NOBODY, 1L);

  set(CURLOPT_HEADERFUNCTION, &on_header_line);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &on_body_data);
  set(CURLOPT_WRITEDATA, &t);
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, &t);
  set(CURLOPT_SOCKOPTFUNCTION, &on_socket);
  set(CURLOPT_SOCKOPTDATA, &t);
#if LIBCURL_VERSION_NUM >= 0x075000
  set(CURLOPT_PREREQFUNCTION, &on_connected);
  set(CURLOPT_PREREQDATA, &t);
#endif
  return ok;
}

// True when the address is an https one, in any letter case.
bool is_https(std::string_view url) { return lower_ascii(url.substr(0, 8)) == "https://"; }

HttpResponse perform(const std::string& url, const HttpLimits& limits, bool head,
                     const HttpStreamHandlers* stream, const HttpTrust& trust = {}) {
  try {
    Transfer t;
    t.limits = limits;
    t.stream = stream;
    if (is_https(url) && trust.ca_file.empty()) {
      const CertificateAuthorities& system = trust.system ? *trust.system : system_certificate_authorities();
      if (!system.system_store && system.file.empty() && system.folder.empty()) {
        t.response.error = std::string(no_certificate_authorities_text);
        return t.response;
      }
    }
    if (!curl_ready()) {
      t.response.error = "the HTTP library could not be initialised";
      return t.response;
    }
    Easy curl(curl_easy_init());
    if (!curl) {
      t.response.error = "the HTTP library could not create a transfer";
      return t.response;
    }
    char error_buffer[CURL_ERROR_SIZE] = {};
    if (!configure(curl.get(), url, head, trust, t, error_buffer)) {
      t.response.error = "the HTTP library refused a setting";
      return t.response;
    }
#if LIBCURL_VERSION_NUM < 0x075000
    // Without a hook for "connected", the first wait may also spend the connect allowance.
    t.connected = true;
    t.last_activity = Clock::now() + limits.connect;
#endif

    const CURLcode code = curl_easy_perform(curl.get());
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    t.response.status = status;

    if (code == CURLE_OK) {
      if (stream) {
        t.parsed_status = status;
        if (!hand_over_headers(t)) {
          t.response.error = t.handler_failure;
          return t.response;
        }
      }
      t.response.ok = true;
      return t.response;
    }

    if (t.aborted_by_handler) {
      t.response.error = "aborted";
    } else if (t.stopped) {
      t.response.error = "stopped";
    } else if (!t.handler_failure.empty()) {
      t.response.error = t.handler_failure;
    } else if (t.crawled) {
      t.response.error = "the transfer was slower than " + rate_text(limits.least_rate) + " for " +
                         duration_text(limits.rate_window);
    } else if (t.timed_out) {
      t.response.error = "timed out: no data from the server for " +
                         std::to_string(limits.idle.count()) + " ms";
    } else if (error_buffer[0] != '\0') {
      t.response.error = error_buffer;
    } else {
      t.response.error = curl_easy_strerror(code);
    }
    t.response.body.clear();
    return t.response;
  } catch (const std::exception& e) {
    HttpResponse failed;
    failed.error = e.what();
    return failed;
  } catch (...) {
    HttpResponse failed;
    failed.error = "unexpected failure";
    return failed;
  }
}

}  // namespace

const std::string_view no_certificate_authorities_text =
    "this system's certificate authorities were not found where Linux distributions keep them; set "
    "SSL_CERT_FILE to the file that holds them (PEM)";

HttpResponse http_get(const std::string& url, const HttpLimits& limits) {
  return perform(url, limits, false, nullptr);
}

HttpResponse http_head(const std::string& url, const HttpLimits& limits) {
  return perform(url, limits, true, nullptr);
}

HttpResponse http_get_streamed(const std::string& url, const HttpLimits& limits,
                               const HttpStreamHandlers& handlers, const HttpTrust& trust) {
  return perform(url, limits, false, &handlers, trust);
}

}  // namespace songcrate

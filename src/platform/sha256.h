// SHA-256 digests through the system's own cryptography: OpenSSL on POSIX, BCrypt on Windows.
#pragma once

#include <string>
#include <string_view>

namespace songcrate {

// A digest, or why the library gave none.
struct Sha256Digest {
  bool ok = false;
  std::string bytes;  // the digest's 32 bytes, when ok
  std::string error;  // why the library refused to compute it, when not ok
};

// The SHA-256 digest of `data`; not ok, with the library's reason in error, when it refused to compute it.
[[nodiscard]] Sha256Digest sha256_digest(std::string_view data);

// A SHA-256 digest taken over data that arrives piece by piece, so that a download need not be kept whole
// to be checked. Not copied: it owns the library's state.
struct Sha256Stream {
  struct State;
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  State* state = nullptr;
  std::string error;  // set once the library refused; every later piece is then ignored
};

// Adds the piece to the digest; false once the library has refused (its reason in `stream.error`).
[[nodiscard]] bool sha256_add(Sha256Stream& stream, std::string_view piece);

// The digest of every piece added so far; not ok, with the library's reason, when it refused at any point.
// Taken once: the stream is spent afterwards.
[[nodiscard]] Sha256Digest sha256_finish(Sha256Stream& stream);

}  // namespace songcrate

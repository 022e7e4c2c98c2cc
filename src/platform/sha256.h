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
Sha256Digest sha256_digest(std::string_view data);

}  // namespace songcrate

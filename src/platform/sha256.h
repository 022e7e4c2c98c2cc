// SHA-256 digests through the system's own cryptography: OpenSSL on POSIX, BCrypt on Windows.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace songcrate {

// The SHA-256 digest of `data`, its 32 bytes; nothing when the library refused to compute it.
std::optional<std::string> sha256_digest(std::string_view data);

}  // namespace songcrate

#include "platform/sha256.h"

#include "platform/windows_api.h"

#include <bcrypt.h>

#include <algorithm>
#include <limits>

namespace songcrate {

std::optional<std::string> sha256_digest(std::string_view data) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    return std::nullopt;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCRYPT_SUCCESS(::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  // BCryptHashData takes at most 4 GiB at a time.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t at = 0; ok && at < data.size();) {
    const auto part = static_cast<ULONG>(std::min<std::size_t>(data.size() - at, std::numeric_limits<ULONG>::max()));
    ok = BCRYPT_SUCCESS(::BCryptHashData(hash, const_cast<PUCHAR>(bytes + at), part, 0));
    at += part;
  }
  unsigned char digest[32];
  ok = ok && BCRYPT_SUCCESS(::BCryptFinishHash(hash, digest, sizeof digest, 0));
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace songcrate

#include "platform/sha256.h"

#include "platform/windows_api.h"

#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace songcrate {
namespace {

// The call that refused and its NTSTATUS, in the hexadecimal form Microsoft's documentation lists it by.
std::string refusal(const char* call, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  return std::string(call) + " failed with status " + code;
}

}  // namespace

Sha256Digest sha256_digest(std::string_view data) {
  Sha256Digest result;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  NTSTATUS status = ::BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) {
    result.error = refusal("BCryptOpenAlgorithmProvider", status);
    return result;
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  const char* call = "BCryptCreateHash";
  status = ::BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0);
  // BCryptHashData takes at most 4 GiB at a time.
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t at = 0; BCRYPT_SUCCESS(status) && at < data.size();) {
    const auto part = static_cast<ULONG>(std::min<std::size_t>(data.size() - at, std::numeric_limits<ULONG>::max()));
    call = "BCryptHashData";
    status = ::BCryptHashData(hash, const_cast<PUCHAR>(bytes + at), part, 0);
    at += part;
  }
  unsigned char digest[32];
  if (BCRYPT_SUCCESS(status)) {
    call = "BCryptFinishHash";
    status = ::BCryptFinishHash(hash, digest, sizeof digest, 0);
  }
  if (hash != nullptr) ::BCryptDestroyHash(hash);
  ::BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!BCRYPT_SUCCESS(status)) {
    result.error = refusal(call, status);
    return result;
  }
  result.ok = true;
  result.bytes.assign(reinterpret_cast<const char*>(digest), sizeof digest);
  return result;
}

}  // namespace songcrate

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

struct Sha256Stream::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256Stream::Sha256Stream() : state(new State) {
  NTSTATUS status = ::BCryptOpenAlgorithmProvider(&state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!BCRYPT_SUCCESS(status)) {
    state->algorithm = nullptr;
    error = refusal("BCryptOpenAlgorithmProvider", status);
    return;
  }
  status = ::BCryptCreateHash(state->algorithm, &state->hash, nullptr, 0, nullptr, 0, 0);
  if (!BCRYPT_SUCCESS(status)) {
    state->hash = nullptr;
    error = refusal("BCryptCreateHash", status);
  }
}

Sha256Stream::~Sha256Stream() {
  if (state->hash != nullptr) ::BCryptDestroyHash(state->hash);
  if (state->algorithm != nullptr) ::BCryptCloseAlgorithmProvider(state->algorithm, 0);
  delete state;
}

bool sha256_add(Sha256Stream& stream, std::string_view piece) {
  if (!stream.error.empty()) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
  for (std::size_t at = 0; at < piece.size();) {
    const auto part = static_cast<ULONG>(std::min<std::size_t>(piece.size() - at, std::numeric_limits<ULONG>::max()));
    const NTSTATUS status = ::BCryptHashData(stream.state->hash, const_cast<PUCHAR>(bytes + at), part, 0);
    if (!BCRYPT_SUCCESS(status)) {
      stream.error = refusal("BCryptHashData", status);
      return false;
    }
    at += part;
  }
  return true;
}

Sha256Digest sha256_finish(Sha256Stream& stream) {
  Sha256Digest result;
  unsigned char digest[32];
  if (stream.error.empty()) {
    const NTSTATUS status = ::BCryptFinishHash(stream.state->hash, digest, sizeof digest, 0);
    if (!BCRYPT_SUCCESS(status)) stream.error = refusal("BCryptFinishHash", status);
  }
  if (!stream.error.empty()) {
    result.error = stream.error;
    return result;
  }
  // Spent: BCrypt refuses a finished hash object, and this says why.
  stream.error = "the digest was already taken";
  result.ok = true;
  result.bytes.assign(reinterpret_cast<const char*>(digest), sizeof digest);
  return result;
}

}  // namespace songcrate

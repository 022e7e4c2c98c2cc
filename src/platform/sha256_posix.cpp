#include "platform/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace songcrate {
namespace {

// OpenSSL queues its reason; a refusal without one still says which call refused.
std::string refusal(const char* call) {
  const unsigned long code = ERR_get_error();
  char text[256] = "";
  if (code != 0) ERR_error_string_n(code, text, sizeof text);
  return code != 0 ? std::string("OpenSSL: ") + text : std::string("OpenSSL's ") + call + " refused";
}

}  // namespace

Sha256Digest sha256_digest(std::string_view data) {
  Sha256Digest result;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ERR_clear_error();
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    result.error = refusal("EVP_Digest");
    return result;
  }
  result.ok = true;
  result.bytes.assign(reinterpret_cast<const char*>(digest), length);
  return result;
}

struct Sha256Stream::State {
  EVP_MD_CTX* context = nullptr;
};

Sha256Stream::Sha256Stream() : state(new State) {
  ERR_clear_error();
  state->context = EVP_MD_CTX_new();
  if (state->context == nullptr) {
    error = refusal("EVP_MD_CTX_new");
  } else if (EVP_DigestInit_ex(state->context, EVP_sha256(), nullptr) != 1) {
    error = refusal("EVP_DigestInit_ex");
  }
}

Sha256Stream::~Sha256Stream() {
  EVP_MD_CTX_free(state->context);
  delete state;
}

bool sha256_add(Sha256Stream& stream, std::string_view piece) {
  if (!stream.error.empty()) return false;
  ERR_clear_error();
  if (EVP_DigestUpdate(stream.state->context, piece.data(), piece.size()) != 1) {
    stream.error = refusal("EVP_DigestUpdate");
    return false;
  }
  return true;
}

Sha256Digest sha256_finish(Sha256Stream& stream) {
  Sha256Digest result;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (stream.error.empty()) {
    ERR_clear_error();
    if (EVP_DigestFinal_ex(stream.state->context, digest, &length) != 1) stream.error = refusal("EVP_DigestFinal_ex");
  }
  if (!stream.error.empty()) {
    result.error = stream.error;
    return result;
  }
  // Spent: a second finish or a later piece is refused rather than answered from a finalised context.
  stream.error = "the digest was already taken";
  result.ok = true;
  result.bytes.assign(reinterpret_cast<const char*>(digest), length);
  return result;
}

}  // namespace songcrate

#include "platform/sha256.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace songcrate {

Sha256Digest sha256_digest(std::string_view data) {
  Sha256Digest result;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ERR_clear_error();
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    // OpenSSL queues its reason; a refusal without one still says which call refused.
    const unsigned long code = ERR_get_error();
    char text[256] = "";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    result.error = code != 0 ? std::string("OpenSSL: ") + text : "OpenSSL's EVP_Digest refused";
    return result;
  }
  result.ok = true;
  result.bytes.assign(reinterpret_cast<const char*>(digest), length);
  return result;
}

}  // namespace songcrate

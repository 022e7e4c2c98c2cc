#include "platform/certificates.h"

namespace songcrate {

CertificateAuthorities find_certificate_authorities(const std::filesystem::path&, const std::optional<std::string>&,
                                                    const std::optional<std::string>&) {
  CertificateAuthorities found;
  found.system_store = true;
  return found;
}

const CertificateAuthorities& system_certificate_authorities() {
  static const CertificateAuthorities found = find_certificate_authorities({}, std::nullopt, std::nullopt);
  return found;
}

}  // namespace songcrate

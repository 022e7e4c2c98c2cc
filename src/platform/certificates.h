// Where HTTPS certificate authorities come from on each platform: Windows' own store, or the PEM bundle or
// hashed folder wherever the system's distribution keeps them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace songcrate {

// The certificate authorities a TLS client is to trust. All empty: none were found, and no certificate can
// be checked.
struct CertificateAuthorities {
  bool system_store = false;  // the system's own store (Windows, whose builds with OpenSSL carry no bundle)
  std::string file;           // PEM file of them
  std::string folder;         // folder of them under OpenSSL's hashed names
};

// The certificate authorities of the system below `root` ("/" but in tests): the file `cert_file` or the
// folder `cert_dir` when set and not empty (SSL_CERT_FILE and SSL_CERT_DIR, as OpenSSL reads them), else
// the first of the places the common distributions keep them that exists; Windows' own store there. Never
// fails: none found gives all empty.
CertificateAuthorities find_certificate_authorities(const std::filesystem::path& root,
                                                    const std::optional<std::string>& cert_file,
                                                    const std::optional<std::string>& cert_dir);

// find_certificate_authorities for this system and this process's environment, looked for once, at the
// first call; never fails.
const CertificateAuthorities& system_certificate_authorities();

}  // namespace songcrate

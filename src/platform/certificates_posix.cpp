#include "platform/certificates.h"

#include <string_view>
#include <system_error>

#include "platform/environment.h"

namespace songcrate {
namespace {

// Where the distributions keep their bundle, most common first: Debian, Ubuntu, Arch and SteamOS; Fedora
// and RHEL; openSUSE; older Fedora and RHEL (and Mageia); Alpine, the BSDs and macOS. A statically linked
// TLS library knows only the one place it was built for.
constexpr std::string_view bundle_places[] = {
    "etc/ssl/certs/ca-certificates.crt", "etc/pki/tls/certs/ca-bundle.crt", "etc/ssl/ca-bundle.pem",
    "etc/pki/tls/cacert.pem",            "etc/ssl/cert.pem",
};
// Where no bundle is found, a folder of single certificates under hashed names.
constexpr std::string_view folder_places[] = {"etc/ssl/certs"};

}  // namespace

CertificateAuthorities find_certificate_authorities(const std::filesystem::path& root,
                                                    const std::optional<std::string>& cert_file,
                                                    const std::optional<std::string>& cert_dir) {
  CertificateAuthorities found;
  if (cert_file && !cert_file->empty()) found.file = *cert_file;
  if (cert_dir && !cert_dir->empty()) found.folder = *cert_dir;
  if (!found.file.empty() || !found.folder.empty()) return found;
  std::error_code ec;
  for (const std::string_view place : bundle_places) {
    const std::filesystem::path bundle = root / place;
    // A dangling link (a package half removed) is no bundle.
    if (std::filesystem::is_regular_file(bundle, ec)) {
      found.file = bundle.string();
      return found;
    }
  }
  for (const std::string_view place : folder_places) {
    const std::filesystem::path folder = root / place;
    if (std::filesystem::is_directory(folder, ec)) {
      found.folder = folder.string();
      return found;
    }
  }
  return found;
}

const CertificateAuthorities& system_certificate_authorities() {
  static const CertificateAuthorities found = find_certificate_authorities(
      "/", environment_variable("SSL_CERT_FILE"), environment_variable("SSL_CERT_DIR"));
  return found;
}

}  // namespace songcrate

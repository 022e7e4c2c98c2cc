// Where the certificate authorities are found, in scratch roots laid out as the distributions lay out /etc.
#include "platform/certificates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
TEST(CertificateAuthorities, FoundWhereEachDistributionKeepsThem) {
  const std::string debian = "etc/ssl/certs/ca-certificates.crt";
  const std::string fedora = "etc/pki/tls/certs/ca-bundle.crt";
  const std::string opensuse = "etc/ssl/ca-bundle.pem";
  const std::string old_fedora = "etc/pki/tls/cacert.pem";
  const std::string alpine = "etc/ssl/cert.pem";
  const std::string hashed = "etc/ssl/certs/0a1b2c3d.0";
  struct Case {
    std::string name;
    std::vector<std::string> files;      // below the root
    std::vector<std::string> dangling;   // links below the root to nothing
    std::optional<std::string> cert_file, cert_dir;
    std::string file, folder;            // below the root, or as set when they start with a slash
  };
  const std::vector<Case> cases = {
      {"Debian, Ubuntu, Arch, SteamOS", {debian, hashed}, {}, {}, {}, debian, ""},
      {"Fedora, RHEL", {fedora}, {}, {}, {}, fedora, ""},
      {"openSUSE", {opensuse, hashed}, {}, {}, {}, opensuse, ""},
      {"older Fedora and RHEL", {old_fedora}, {}, {}, {}, old_fedora, ""},
      {"Alpine", {alpine}, {}, {}, {}, alpine, ""},
      {"Debian's before Fedora's", {fedora, debian}, {}, {}, {}, debian, ""},
      {"a bundle before a folder", {hashed, alpine}, {}, {}, {}, alpine, ""},
      {"only a hashed folder", {hashed}, {}, {}, {}, "", "etc/ssl/certs"},
      {"a dangling link is no bundle", {alpine}, {debian}, {}, {}, alpine, ""},
      {"none at all", {"etc/hostname"}, {}, {}, {}, "", ""},
      {"SSL_CERT_FILE first", {debian}, {}, "/mine/ca.pem", {}, "/mine/ca.pem", ""},
      {"SSL_CERT_DIR first", {debian}, {}, {}, "/mine/certs", "", "/mine/certs"},
      {"both variables", {}, {}, "/mine/ca.pem", "/mine/certs", "/mine/ca.pem", "/mine/certs"},
      {"empty variables are not set", {fedora}, {}, "", "", fedora, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir root;
    for (const std::string& file : c.files) test::write_file(root.path / file, "-----BEGIN CERTIFICATE-----\n");
    for (const std::string& link : c.dangling) {
      fs::create_directories((root.path / link).parent_path());
      fs::create_symlink(root.path / "nowhere.pem", root.path / link);
    }
    const auto expected = [&](const std::string& place) {
      return place.empty() || place.front() == '/' ? place : (root.path / place).string();
    };
    const CertificateAuthorities found = find_certificate_authorities(root.path, c.cert_file, c.cert_dir);
    EXPECT_FALSE(found.system_store);
    EXPECT_EQ(found.file, expected(c.file));
    EXPECT_EQ(found.folder, expected(c.folder));
  }
}
#endif

}  // namespace
}  // namespace songcrate

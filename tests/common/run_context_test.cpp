#include "common/run_context.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/environment.h"

namespace songcrate {
namespace {

// What the environment may put in place of the built-in settings: each variable alone, and the archive's
// address only together with its digest.
TEST(RunSettings, TheEnvironmentReplacesBuiltInSettings) {
  RunSettings built;
  built.https_ca_file = "built.pem";
  built.package_installer = {"built-in", "install"};
  built.ffmpeg_archive_url = "https://example.org/built.zip";
  built.ffmpeg_archive_sha256 = "aa";
  const std::optional<std::string> none;
  struct Case {
    std::string name;
    test::EnvironmentValues values;  // SSL_CERT_FILE, installer, archive address, archive digest
    std::string ca_file;
    std::vector<std::string> installer;
    std::string url;
    std::string sha256;
  };
  const Case cases[] = {
      {"nothing set", {}, "built.pem", {"built-in", "install"}, "https://example.org/built.zip", "aa"},
      {"empty values count as unset",
       {{"SSL_CERT_FILE", ""}, {"SONGCRATE_PACKAGE_INSTALLER", ""}},
       "built.pem", {"built-in", "install"}, "https://example.org/built.zip", "aa"},
      {"certificate and installer",
       {{"SSL_CERT_FILE", "/etc/test.pem"}, {"SONGCRATE_PACKAGE_INSTALLER", " scoop  install "}},
       "/etc/test.pem", {"scoop", "install"}, "https://example.org/built.zip", "aa"},
      {"an address without its digest is not taken",
       {{"SONGCRATE_FFMPEG_ARCHIVE_URL", "https://127.0.0.1/f.zip"}},
       "built.pem", {"built-in", "install"}, "https://example.org/built.zip", "aa"},
      {"a digest without its address is not taken",
       {{"SONGCRATE_FFMPEG_ARCHIVE_SHA256", "bb"}},
       "built.pem", {"built-in", "install"}, "https://example.org/built.zip", "aa"},
      {"address and digest together",
       {{"SONGCRATE_FFMPEG_ARCHIVE_URL", "https://127.0.0.1/f.zip"}, {"SONGCRATE_FFMPEG_ARCHIVE_SHA256", "bb"}},
       "built.pem", {"built-in", "install"}, "https://127.0.0.1/f.zip", "bb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::EnvironmentValues values = {{"SSL_CERT_FILE", none},
                                      {"SONGCRATE_PACKAGE_INSTALLER", none},
                                      {"SONGCRATE_FFMPEG_ARCHIVE_URL", none},
                                      {"SONGCRATE_FFMPEG_ARCHIVE_SHA256", none}};
    for (const auto& value : c.values) {
      for (auto& slot : values) {
        if (slot.first == value.first) slot.second = value.second;
      }
    }
    const test::EnvironmentOverride environment(values);
    const RunSettings settings = settings_from_environment(built);
    EXPECT_EQ(settings.https_ca_file, c.ca_file);
    EXPECT_EQ(settings.package_installer, c.installer);
    EXPECT_EQ(settings.ffmpeg_archive_url, c.url);
    EXPECT_EQ(settings.ffmpeg_archive_sha256, c.sha256);
  }
}

}  // namespace
}  // namespace songcrate

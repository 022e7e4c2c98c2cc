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

// Where yt-dlp and Deno are fetched from, whether they are, and past which age yt-dlp is replaced.
TEST(RunSettings, TheEnvironmentPointsOrStopsTheFetchingOfYtDlpAndDeno) {
  RunSettings built;
  built.extractor_releases = "https://example.org/yt-dlp";
  built.js_runtime_releases = "https://example.org/deno";
  const std::optional<std::string> none;
  struct Case {
    std::string name;
    test::EnvironmentValues values;
    std::string extractor_releases;
    std::string js_runtime_releases;
    bool update;
    int check_days;
  };
  const Case cases[] = {
      {"nothing set", {}, "https://example.org/yt-dlp", "https://example.org/deno", true, 60},
      {"a mirror for each",
       {{"SONGCRATE_EXTRACTOR_RELEASES", "https://127.0.0.1/y"}, {"SONGCRATE_DENO_RELEASES", "https://127.0.0.1/d"}},
       "https://127.0.0.1/y", "https://127.0.0.1/d", true, 60},
      {"off", {{"SONGCRATE_UPDATE", "off"}}, "https://example.org/yt-dlp", "https://example.org/deno", false, 60},
      {"another word leaves it as built", {{"SONGCRATE_UPDATE", "no"}}, "https://example.org/yt-dlp",
       "https://example.org/deno", true, 60},
      {"a check age", {{"SONGCRATE_EXTRACTOR_CHECK_DAYS", "14"}}, "https://example.org/yt-dlp",
       "https://example.org/deno", true, 14},
      {"a check age that is no number", {{"SONGCRATE_EXTRACTOR_CHECK_DAYS", "-3"}}, "https://example.org/yt-dlp",
       "https://example.org/deno", true, 60},
      {"a check age too large", {{"SONGCRATE_EXTRACTOR_CHECK_DAYS", "9999999999"}}, "https://example.org/yt-dlp",
       "https://example.org/deno", true, 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::EnvironmentValues values = {{"SONGCRATE_EXTRACTOR_RELEASES", none},
                                      {"SONGCRATE_DENO_RELEASES", none},
                                      {"SONGCRATE_UPDATE", none},
                                      {"SONGCRATE_EXTRACTOR_CHECK_DAYS", none}};
    for (const auto& value : c.values) {
      for (auto& slot : values) {
        if (slot.first == value.first) slot.second = value.second;
      }
    }
    const test::EnvironmentOverride environment(values);
    const RunSettings settings = settings_from_environment(built);
    EXPECT_EQ(settings.extractor_releases, c.extractor_releases);
    EXPECT_EQ(settings.js_runtime_releases, c.js_runtime_releases);
    EXPECT_EQ(settings.update_tools, c.update);
    EXPECT_EQ(settings.extractor_check_age.count(), c.check_days);
  }
  // Off, as built, turned on again.
  built.update_tools = false;
  const test::EnvironmentOverride on(test::EnvironmentValues{{"SONGCRATE_UPDATE", "on"}});
  EXPECT_TRUE(settings_from_environment(built).update_tools);
}

}  // namespace
}  // namespace songcrate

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
      {"off alone: no archive", {{"SONGCRATE_FFMPEG_ARCHIVE_URL", "Off"}}, "built.pem", {"built-in", "install"}, "", ""},
      {"off with a digest: no archive",
       {{"SONGCRATE_FFMPEG_ARCHIVE_URL", "off"}, {"SONGCRATE_FFMPEG_ARCHIVE_SHA256", "bb"}},
       "built.pem", {"built-in", "install"}, "", ""},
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

// The rate-limit waits and their limit, in minutes: a value that is not one leaves the built-in setting and
// is named in one line; blanks count as unset.
TEST(RunSettings, RateLimitWaitsComeFromTheEnvironmentInMinutes) {
  using std::chrono::milliseconds;
  using std::chrono::minutes;
  const std::vector<milliseconds> built_waits = {minutes(15), minutes(30), minutes(60)};
  const std::string waits_form = "give the waits in minutes, above 0 and at most a week, such as 15,30,60";
  const std::string limit_form = "give the limit in minutes, above 0 and at most a week, such as 360";
  struct Case {
    std::optional<std::string> waits;
    std::optional<std::string> limit;
    std::vector<milliseconds> expected_waits;
    milliseconds expected_limit;
    std::vector<std::string> refused;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, built_waits, minutes(360), {}},
      {"5,10", "45", {minutes(5), minutes(10)}, minutes(45), {}},
      {" 1 , 2.5 ,0.01", " 0.5 ", {minutes(1), milliseconds(150'000), milliseconds(600)}, milliseconds(30'000), {}},
      {"   ", "\t", built_waits, minutes(360), {}},
      {"15,,60", "0", built_waits, minutes(360),
       {"Not using SONGCRATE_RATE_LIMIT_WAITS=15,,60: " + waits_form, "Not using SONGCRATE_RATE_LIMIT_LIMIT=0: " + limit_form}},
      {"15m", "-5", built_waits, minutes(360),
       {"Not using SONGCRATE_RATE_LIMIT_WAITS=15m: " + waits_form, "Not using SONGCRATE_RATE_LIMIT_LIMIT=-5: " + limit_form}},
      {"1.,.5", "10081", built_waits, minutes(360),
       {"Not using SONGCRATE_RATE_LIMIT_WAITS=1.,.5: " + waits_form,
        "Not using SONGCRATE_RATE_LIMIT_LIMIT=10081: " + limit_form}},
      {"0.000001", "99999999999999999999", built_waits, minutes(360),
       {"Not using SONGCRATE_RATE_LIMIT_WAITS=0.000001: " + waits_form,
        "Not using SONGCRATE_RATE_LIMIT_LIMIT=99999999999999999999: " + limit_form}},
      {std::string(50, '9') + "\x1b", std::nullopt, built_waits, minutes(360),
       {"Not using SONGCRATE_RATE_LIMIT_WAITS=" + std::string(40, '9') + "...: " + waits_form}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waits.value_or("(unset)") + " / " + c.limit.value_or("(unset)"));
    const test::EnvironmentOverride environment(
        {{"SONGCRATE_RATE_LIMIT_WAITS", c.waits}, {"SONGCRATE_RATE_LIMIT_LIMIT", c.limit}});
    const RunSettings settings = settings_from_environment(RunSettings{});
    EXPECT_EQ(settings.rate_limit_waits, c.expected_waits);
    EXPECT_EQ(settings.rate_limit_wait_limit, c.expected_limit);
    EXPECT_EQ(settings.refused_settings, c.refused);
  }
}

// SponsorBlock is asked at its public address unless the environment names another one or turns it off.
TEST(RunSettings, SponsorBlockIsAskedWhereTheEnvironmentSays) {
  EXPECT_EQ(built_in_settings().sponsor_block_server, "https://sponsor.ajay.app");
  RunSettings built;
  built.sponsor_block_server = "https://sponsor.ajay.app";
  const struct {
    std::optional<std::string> value;
    std::string server;
  } cases[] = {
      {std::nullopt, "https://sponsor.ajay.app"},
      {"", "https://sponsor.ajay.app"},
      {"off", ""},
      {"Off", ""},
      {"https://127.0.0.1:8443/", "https://127.0.0.1:8443"},
      {"https://sb.example.org/mirror", "https://sb.example.org/mirror"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    const test::EnvironmentOverride environment({{"SONGCRATE_SPONSORBLOCK", c.value}});
    EXPECT_EQ(settings_from_environment(built).sponsor_block_server, c.server);
  }
}

// The loudness target: a number of LUFS in reach of music, or "off" in any letter case; blanks count as
// unset, and any other value keeps the built-in target and is named in one line.
TEST(RunSettings, TheLoudnessTargetComesFromTheEnvironment) {
  const std::string form = "give the loudness in LUFS, from -60 to 0, such as -14, or off";
  const struct {
    std::optional<std::string> value;
    std::optional<double> target;
    std::vector<std::string> refused;
  } cases[] = {
      {std::nullopt, -14, {}},
      {"", -14, {}},
      {"  ", -14, {}},
      {"off", std::nullopt, {}},
      {" Off ", std::nullopt, {}},
      {"-16", -16, {}},
      {"-23.5", -23.5, {}},
      {" -18 ", -18, {}},
      {"0", 0, {}},
      {"-60", -60, {}},
      {"5", -14, {"Not using SONGCRATE_LOUDNESS=5: " + form}},
      {"-61", -14, {"Not using SONGCRATE_LOUDNESS=-61: " + form}},
      {"loud", -14, {"Not using SONGCRATE_LOUDNESS=loud: " + form}},
      {"-14 LUFS", -14, {"Not using SONGCRATE_LOUDNESS=-14 LUFS: " + form}},
      {"-1e1", -14, {"Not using SONGCRATE_LOUDNESS=-1e1: " + form}},
      {"-14,5", -14, {"Not using SONGCRATE_LOUDNESS=-14,5: " + form}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    const test::EnvironmentOverride environment({{"SONGCRATE_LOUDNESS", c.value}});
    const RunSettings settings = settings_from_environment(RunSettings{});
    EXPECT_EQ(settings.loudness_target, c.target);
    EXPECT_EQ(settings.refused_settings, c.refused);
  }
}

}  // namespace
}  // namespace songcrate

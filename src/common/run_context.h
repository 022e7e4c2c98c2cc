// What one run works with, made once by main and handed to every stage: the addresses it talks to, the
// installer it uses, its limits, and the Reporter its lines go through.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/console.h"

namespace songcrate {

// How long an extractor run may print nothing before it is taken as hung and killed: ten minutes, since a
// slow connection may leave yt-dlp quiet for minutes.
inline constexpr std::chrono::milliseconds default_extractor_silence_limit = std::chrono::minutes(10);

// Once YouTube has rate-limited a run, the waits before each try to go on: 15 and 30 minutes, then an hour
// each time, for at most six hours in all.
inline const std::vector<std::chrono::milliseconds> default_rate_limit_waits = {
    std::chrono::minutes(15), std::chrono::minutes(30), std::chrono::minutes(60)};
inline constexpr std::chrono::milliseconds default_rate_limit_wait_limit = std::chrono::hours(6);

// A yt-dlp whose version is older than this is replaced by the current release (or, with updates off,
// warned about): YouTube changes what a client must do every few weeks.
inline constexpr std::chrono::days default_extractor_check_age{60};

// A fetch of yt-dlp, Deno or ffmpeg slower than 10 KB/s over 30 s fails: at that rate their releases would
// keep the start waiting for an hour or more.
inline constexpr std::uint64_t default_least_fetch_rate = 10 * 1024;
inline constexpr std::chrono::milliseconds default_fetch_rate_window = std::chrono::seconds(30);

// How long one question to SponsorBlock may take, from connecting to the answer's last byte.
inline constexpr std::chrono::milliseconds default_sponsor_block_time_limit = std::chrono::seconds(10);
// The loudness every new song is levelled to, in LUFS: the playback reference of YouTube's and Spotify's
// players, so a pack plays at the level its songs are heard at elsewhere.
inline constexpr double default_loudness_target = -14;

// The addresses, installer and limits of one run.
struct RunSettings {
  std::string program_version;        // as the banner shows it ("1.0")
  std::string video_page_base;        // video page address up to the video id ("…/watch?v=")
  std::string thumbnail_base;         // thumbnail address up to the video id ("…/vi/")
  std::string ffmpeg_archive_url;     // the ffmpeg build archive for this system; empty where none is published
  std::string ffmpeg_archive_sha256;  // what that archive must hash to, lower-case hex
  std::string https_ca_file;          // PEM file trusted instead of the system's authorities; empty: the system's
  std::vector<std::string> package_installer;  // the installer's words before the package name; empty: none
  std::vector<std::string> package_upgrader;   // the same installer's words that upgrade a package; empty: none
  std::string extractor_package;               // the installer's name of yt-dlp
  std::string js_runtime_package;              // the installer's name of Deno
  std::string extractor_update_command;        // how yt-dlp is updated, as shown to the user
  // yt-dlp's and Deno's published releases, which the program keeps its own copies from: the https
  // addresses the files' names are appended to (after a slash), and those names for this system. An empty
  // name: no such file is published for this system.
  std::string extractor_releases;           // holds «asset», «standalone asset» and SHA2-256SUMS
  std::string extractor_asset;              // yt-dlp.exe on Windows; the zipapp, run by python3, elsewhere
  std::string extractor_standalone_asset;   // the build that needs no Python, where python3 is too old
  std::string js_runtime_releases;          // holds «archive» and «archive».sha256sum
  std::string js_runtime_archive;           // Deno's ZIP archive for this system
  bool update_tools = true;                 // false: nothing is fetched; a stale yt-dlp is only warned about
  std::chrono::days extractor_check_age = default_extractor_check_age;
  std::uint64_t least_fetch_rate = default_least_fetch_rate;  // bytes a second a fetch must keep up over
  std::chrono::milliseconds fetch_rate_window = default_fetch_rate_window;  // this window
  std::chrono::milliseconds extractor_silence_limit = default_extractor_silence_limit;
  std::vector<std::chrono::milliseconds> rate_limit_waits = default_rate_limit_waits;  // the last one repeats
  std::chrono::milliseconds rate_limit_wait_limit = default_rate_limit_wait_limit;      // all the waits together
  // One line for each value the environment set that the run does not use, saying why; shown at start-up.
  std::vector<std::string> refused_settings;
  std::string sponsor_block_server;  // SponsorBlock's address up to "/api/…", no slash at the end; empty: not asked
  std::chrono::milliseconds sponsor_block_time_limit = default_sponsor_block_time_limit;
  std::optional<double> loudness_target = default_loudness_target;  // LUFS; none: songs keep their own levels
};

// What every stage is handed: the run's settings, the reporter its lines go through, and what the start-up
// found that a later line must say.
struct RunContext {
  RunSettings settings;
  Reporter out;
  // Why the start-up found no JavaScript runtime and what to do (see check_and_install_dependencies);
  // empty when it found one.
  std::string js_runtime_advice{};
};

// The settings this program was built with; never fails.
RunSettings built_in_settings();

// The environment variables a user (or a test) may set in place of built-in settings, each read when it is
// set and not empty (the rate-limit ones: when they hold more than blanks):
//   SSL_CERT_FILE                   the certificate authorities' PEM file, as curl and OpenSSL read it
//   SONGCRATE_PACKAGE_INSTALLER     the installer's command words before the package name, blank-separated
//   SONGCRATE_FFMPEG_ARCHIVE_URL    the ffmpeg build archive (a ZIP, or an address ending in .tar.xz), taken
//   SONGCRATE_FFMPEG_ARCHIVE_SHA256 only together with its SHA-256, so that an address is never trusted
//                                   without its digest; "off" in any letter case, alone: ffmpeg is never fetched
//   SONGCRATE_EXTRACTOR_RELEASES    where yt-dlp's release files lie (a mirror, the tests' server)
//   SONGCRATE_DENO_RELEASES         where Deno's release files lie
//   SONGCRATE_UPDATE                "off": yt-dlp and Deno are never fetched ("on" fetches as built)
//   SONGCRATE_EXTRACTOR_CHECK_DAYS  the age in days past which yt-dlp is replaced (a whole number)
//   SONGCRATE_RATE_LIMIT_WAITS      the rate-limit waits in minutes, separated by commas, the last repeating
//   SONGCRATE_RATE_LIMIT_LIMIT      the rate-limit waits' limit in minutes
//   SONGCRATE_SPONSORBLOCK          SponsorBlock's address, or "off" to ask it nothing
//   SONGCRATE_LOUDNESS              the loudness target in LUFS (a number from -60 to 0), or "off" in any
//                                   letter case; any other text keeps the built-in target
inline constexpr std::string_view ca_file_variable = "SSL_CERT_FILE";
inline constexpr std::string_view installer_variable = "SONGCRATE_PACKAGE_INSTALLER";
inline constexpr std::string_view ffmpeg_url_variable = "SONGCRATE_FFMPEG_ARCHIVE_URL";
inline constexpr std::string_view ffmpeg_sha256_variable = "SONGCRATE_FFMPEG_ARCHIVE_SHA256";
inline constexpr std::string_view extractor_releases_variable = "SONGCRATE_EXTRACTOR_RELEASES";
inline constexpr std::string_view js_runtime_releases_variable = "SONGCRATE_DENO_RELEASES";
inline constexpr std::string_view update_variable = "SONGCRATE_UPDATE";
inline constexpr std::string_view check_age_variable = "SONGCRATE_EXTRACTOR_CHECK_DAYS";
inline constexpr std::string_view rate_limit_waits_variable = "SONGCRATE_RATE_LIMIT_WAITS";
inline constexpr std::string_view rate_limit_limit_variable = "SONGCRATE_RATE_LIMIT_LIMIT";
inline constexpr std::string_view sponsor_block_variable = "SONGCRATE_SPONSORBLOCK";
inline constexpr std::string_view loudness_variable = "SONGCRATE_LOUDNESS";

// SponsorBlock's address as a setting gives it: "off" (in any letter case) turns the questions off, and a
// slash at the end is dropped; never fails.
std::string sponsor_block_server_setting(std::string_view value);

// The longest rate-limit wait, and limit, a setting may give: a week, in minutes.
inline constexpr double longest_wait_minutes = 7 * 24 * 60;

// `settings` with what this process's environment sets in their place; a value it cannot use leaves the
// setting as it was, with a line in refused_settings. Never fails.
RunSettings settings_from_environment(RunSettings settings);

// A time in minutes as a setting gives it ("15", "0.5"): more than nothing and at most a week; nothing
// when the text is not one.
std::optional<std::chrono::milliseconds> minutes_setting(std::string_view text);

// The words of a command line separated by blanks (no quoting); empty text gives none.
std::vector<std::string> split_words(std::string_view text);

}  // namespace songcrate

// Start-up checks: the components the stages need are present (installed when missing), yt-dlp and Deno are
// recent enough to read YouTube (the program's own copies fetched from their releases when they are not),
// and ffmpeg is at hand (beside the program, on PATH, or fetched).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/run_context.h"
#include "startup/ffmpeg_download.h"
#include "startup/release_fetch.h"

namespace songcrate {

// What the checks rely on from the system they run on.
struct StartupSetup {
  std::filesystem::path app_dir;         // the application folder
  std::vector<std::string> installer;    // the package installer's words before the package name; empty: none
  std::vector<std::string> upgrader;     // the same installer's words that upgrade a package; empty: none
  std::string extractor_package;         // the installer's name of yt-dlp
  std::string js_runtime_package;        // the installer's name of Deno
  std::string extractor_update_command;  // shown when yt-dlp is out of date
  std::filesystem::path links_folder;    // where the installer links what it installs; empty: on PATH already
  FfmpegArchive ffmpeg_archive;
  // The program's own copies of yt-dlp and Deno: the folder they are kept in (the application folder on
  // Windows, where the checks look first; empty: none are kept), where their releases lie, and the files
  // to take from them for this system (empty: none is published for it).
  std::filesystem::path tools_dir;
  bool update_tools = false;  // false: nothing is fetched, and a stale yt-dlp is only warned about
  std::chrono::days extractor_check_age = default_extractor_check_age;
  ReleaseSource extractor_releases;
  std::string extractor_asset;             // run by python3 where there is a standalone build as well
  std::string extractor_standalone_asset;  // taken where python3 is older than 3.10 or missing
  ReleaseSource js_runtime_releases;
  std::string js_runtime_archive;
  std::chrono::sys_days today;
  // How long `yt-dlp --version` and `deno --version` may take. yt-dlp is a Python program: its first start
  // on a cold machine takes a few seconds.
  std::chrono::seconds version_limit{10};
  std::vector<std::string> refused_settings;  // lines on environment values the run does not use
};

// The setup the run's settings give, on this system, today; never fails.
StartupSetup startup_setup_of(const RunSettings& settings);

// Runs the installer for one package with its output discarded and no time limit, writing
// "Installing «package»..." before and " Done\n" after; false with the failure message in `error`
// ("Installation failed" and the exit status for a non-zero one; `by_hand`, what the user can do instead,
// added when the installer itself is missing).
[[nodiscard]] bool install_package(const Reporter& out, const std::vector<std::string>& installer,
                     const std::string& package_name, const std::string& by_hand, std::string* error);

// The release date of a yt-dlp version text ("2023.03.04", also with a build suffix); nothing when the
// text is not one.
std::optional<std::chrono::sys_days> extractor_release_date(const std::string& version);

// The program's own folder of fetched programs on systems other than Windows:
// ${XDG_DATA_HOME:-~/.local/share}/songcrate/bin (a relative XDG_DATA_HOME is ignored, as the XDG rules
// say); empty when there is no home folder to put it in.
std::filesystem::path own_tools_folder(const std::string& xdg_data_home, const std::filesystem::path& home);

// Runs the checks as described for the setup; true to go on, false to stop (a failed installation, no
// yt-dlp that can serve after a failed fetch, or the user declined to go on without ffmpeg). When there is no
// Deno after them, `js_runtime_advice` (when given) gets why and what to do, for the run's line should songs
// fail for want of it; empty when there is one.
[[nodiscard]] bool check_and_install_dependencies(const Reporter& out, const StartupSetup& setup,
                                                  std::string* js_runtime_advice = nullptr);

}  // namespace songcrate

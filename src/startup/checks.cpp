#include "startup/checks.h"

#include <cstdio>
#include <system_error>

#include "common/console.h"
#include "common/run_context.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "tools/cookies.h"
#include "tools/ffmpeg.h"

namespace songcrate {
namespace {

// An extractor older than this is the commonest reason downloads stop working.
constexpr std::chrono::days stale_after{90};

// Puts the folder in front of this process's PATH, unless it is the first entry already.
void put_first_on_path(const std::filesystem::path& folder) {
  const std::string entry = path_utf8(folder);
  const std::optional<std::string> old = search_path();
  if (!old) {
    set_search_path(entry);
    return;
  }
  if (old->substr(0, old->find(path_list_separator)) == entry) return;
  set_search_path(entry + path_list_separator + *old);
}

// What asking a program for its version gave.
struct VersionAnswer {
  std::optional<std::string> version;  // the first line printed, when it exited with status 0 in time
  // When the program is there but cannot serve: the line that says so. Empty when it is simply missing or
  // failed, which an installation may mend.
  std::string problem;
};

// Asks `program --version`, allowing it `limit` (`label` names it in a problem line).
VersionAnswer version_of(const std::string& program, const std::string& label, std::chrono::seconds limit) {
  ProcessOptions options;
  options.time_limit = limit;
  options.capture_stdout = true;
  options.capture_stderr = false;
  const ProcessResult run = run_process(program, {"--version"}, options);
  VersionAnswer answer;
  if (run.succeeded()) {
    answer.version = trim(run.out.substr(0, run.out.find('\n')));
  } else if (run.status == ProcessStatus::timed_out) {
    answer.problem = label + " did not answer within " + std::to_string(limit.count()) +
                     " s when asked for its version; run again, and reinstall it if this repeats";
  } else if (run.refused) {
    answer.problem = run.error + "; an antivirus program may have blocked it (some flag " + label +
                     " wrongly): allow it there, then run again";
  }
  return answer;
}

// The version of the yt-dlp beside the program or, failing that, on PATH. The binding starts yt-dlp by
// name, so a copy beside the program makes its folder first on PATH. A copy that is there but cannot serve
// is reported rather than taken for a missing one, which an installation would not mend.
VersionAnswer extractor_version(const StartupSetup& setup) {
  const std::filesystem::path& app_dir = setup.app_dir;
  const std::filesystem::path beside = app_dir / (std::string("yt-dlp") + executable_suffix);
  std::error_code ec;
  VersionAnswer local;
  if (!app_dir.empty() && std::filesystem::is_regular_file(beside, ec)) {
    local = version_of(path_utf8(beside), "yt-dlp", setup.version_limit);
    if (local.version) {
      put_first_on_path(app_dir);
      return local;
    }
  }
  VersionAnswer on_path = version_of("yt-dlp", "yt-dlp", setup.version_limit);
  if (!on_path.version && on_path.problem.empty()) on_path.problem = local.problem;
  return on_path;
}

bool js_runtime_present(const StartupSetup& setup) {
  return version_of("deno", "Deno", setup.version_limit).version.has_value();
}

// Installs what is missing, in order; false at the first required one that fails. A JavaScript runtime
// that fails to install is left to the warning.
bool install_missing(const Reporter& out, const StartupSetup& setup, const std::vector<std::string>& missing,
                     VersionAnswer& extractor, bool& js_runtime) {
  print(out, "Installing required packages...");
  for (const std::string& package : missing) {
    // Where the installer is missing (Windows 10 LTSC and Windows Server lack winget), the copy the checks
    // look for beside the program is the way left.
    const std::string by_hand = package == setup.extractor_package
                                    ? "put yt-dlp" + std::string(executable_suffix) + " beside songcrate" +
                                          executable_suffix + ", then run again"
                                    : "";
    std::string failure;
    bool installed = install_package(out, setup.installer, package, by_hand, &failure);
    if (package == setup.js_runtime_package) {
      if (!installed) {
        print(out, "Failed to install " + package + ": " + failure);
      } else {
        js_runtime = js_runtime_present(setup);
      }
      continue;
    }
    if (installed) {
      extractor = extractor_version(setup);
      if (!extractor.version) {
        installed = false;
        failure = "yt-dlp still does not start after the installation";
      }
    }
    if (!installed) {
      print(out, "Failed to install " + package + ": " + failure);
      return false;
    }
  }
  print(out, "");
  return true;
}

void warn_if_stale(const Reporter& out, const StartupSetup& setup, const std::string& version) {
  const std::optional<std::chrono::sys_days> released = extractor_release_date(version);
  if (!released || setup.today - *released <= stale_after) return;
  print(out, "WARNING: yt-dlp " + console_text(version) +
        " is more than 90 days old and may no longer read YouTube; update it with: " +
        setup.extractor_update_command);
}

// Finds ffmpeg or fetches it; false when it could not be had and the user declined to go on.
bool ensure_ffmpeg(const Reporter& out, const StartupSetup& setup) {
  print(out, "Checking for ffmpeg...");
  std::error_code ec;
  // A local copy counts without being started: starting a damaged one could hang the start-up.
  if (std::filesystem::exists(setup.app_dir / "ffmpeg.exe", ec)) {
    put_first_on_path(setup.app_dir);
    print(out, "ffmpeg found");
    return true;
  }
  if (ffmpeg_probe()) {
    print(out, "ffmpeg found");
    return true;
  }
  print(out, "ffmpeg not found - downloading automatically...");
  if (download_ffmpeg(out, setup.app_dir, setup.ffmpeg_archive)) {
    put_first_on_path(setup.app_dir);
    return true;
  }
  print(out, "\nWARNING: Could not download ffmpeg automatically");
  print(out, "The tool will still work but without MP3 conversion");
  const std::optional<std::string> answer = prompt(out, "\nContinue anyway? (y/n): ");
  if (!answer) {
    // Nobody is left to answer: a no, on a line of its own.
    print(out, "");
    return false;
  }
  return to_lower(trim(*answer)) == "y";
}

}  // namespace

StartupSetup startup_setup_of(const RunSettings& settings) {
  StartupSetup setup;
  setup.app_dir = application_folder();
  setup.installer = settings.package_installer;
  setup.extractor_package = settings.extractor_package;
  setup.js_runtime_package = settings.js_runtime_package;
  setup.extractor_update_command = settings.extractor_update_command;
  setup.links_folder = installer_links_folder();
  setup.ffmpeg_archive = {settings.ffmpeg_archive_url, settings.ffmpeg_archive_sha256, settings.https_ca_file};
  setup.today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return setup;
}

namespace {

// An exit status as the installer's documentation lists it: Windows installers (winget) end with HRESULT
// codes, negative as an int and known by their hexadecimal form; POSIX statuses are never negative.
std::string exit_status_text(int status) {
  if (status >= 0) return std::to_string(status);
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
  return text;
}

}  // namespace

bool install_package(const Reporter& out, const std::vector<std::string>& installer, const std::string& package_name,
                     const std::string& by_hand, std::string* error) {
  write(out, "Installing " + package_name + "...");
  flush_output(out);
  if (installer.empty()) {
    *error = "no package installer is set up for this system; install " + package_name +
             " with the system's package manager";
    return false;
  }
  ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = false;
  std::vector<std::string> args(installer.begin() + 1, installer.end());
  args.push_back(package_name);
  const ProcessResult run = run_process(installer.front(), args, options);
  if (run.status == ProcessStatus::could_not_start) {
    *error = "Installation failed: " + run.error;
    if (!run.refused && !by_hand.empty()) *error += "; without " + installer.front() + ", " + by_hand;
    return false;
  }
  if (!run.succeeded()) {
    *error = "Installation failed: " + installer.front() + " exited with status " + exit_status_text(run.exit_code);
    return false;
  }
  write(out, " Done\n");
  flush_output(out);
  return true;
}

std::optional<std::chrono::sys_days> extractor_release_date(const std::string& version) {
  // "YYYY.MM.DD", perhaps followed by ".HHMMSS" (nightly builds) or other build text.
  int parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t start = at;
    while (at < version.size() && version[at] >= '0' && version[at] <= '9' && at - start < 4) {
      parts[i] = parts[i] * 10 + (version[at] - '0');
      ++at;
    }
    const std::size_t digits = at - start;
    if (digits == 0 || (i == 0 && digits != 4) || (i > 0 && digits > 2)) return std::nullopt;
    if (i < 2) {
      if (at >= version.size() || version[at] != '.') return std::nullopt;
      ++at;
    }
  }
  if (at < version.size() && version[at] >= '0' && version[at] <= '9') return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(parts[0]),
                                         std::chrono::month(static_cast<unsigned>(parts[1])),
                                         std::chrono::day(static_cast<unsigned>(parts[2]))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date);
}

bool check_and_install_dependencies(const Reporter& out, const StartupSetup& setup) {
  // A program the installer adds during this run must be found in this run.
  if (!setup.links_folder.empty()) put_first_on_path(setup.links_folder);

  print(out, "\nChecking dependencies...");
  // The HTTP client, the image library, the MP3 tag reader and the sample buffer are linked into the
  // program: present by construction. The extractor and its JavaScript runtime are outside programs.
  VersionAnswer extractor = extractor_version(setup);
  if (!extractor.problem.empty()) {
    print(out, extractor.problem);
    return false;
  }
  bool js_runtime = js_runtime_present(setup);

  std::vector<std::string> missing;
  if (!extractor.version) missing.push_back(setup.extractor_package);
  // Without an installer there is nothing to try: the warning says what to install.
  if (!js_runtime && !setup.installer.empty()) missing.push_back(setup.js_runtime_package);

  if (missing.empty()) {
    print(out, "All dependencies found");
  } else if (!install_missing(out, setup, missing, extractor, js_runtime)) {
    return false;
  }

  if (!js_runtime) {
    print(out, "WARNING: Deno not found: yt-dlp needs this JavaScript runtime to read YouTube, so downloads may "
               "fail; install " + setup.js_runtime_package + " and run again");
  }
  if (extractor.version) warn_if_stale(out, setup, *extractor.version);
  if (const std::optional<std::filesystem::path> cookies = cookies_file(setup.app_dir)) {
    print(out, "Using YouTube cookies from " + console_text(path_utf8(*cookies)));
  } else if (const std::optional<std::string> problem = cookies_file_problem(setup.app_dir)) {
    // yt-dlp would end every run on such a file, with a reason that never reaches the user.
    print(out, "Not using " + console_text(path_utf8(setup.app_dir / cookies_file_name)) + ": " + *problem);
  }

  return ensure_ffmpeg(out, setup);
}

}  // namespace songcrate

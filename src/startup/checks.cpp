#include "startup/checks.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>
#include <utility>

#include "common/console.h"
#include "common/files.h"
#include "common/run_context.h"
#include "base/text.h"
#include "platform/environment.h"
#include "platform/folder_claim.h"
#include "platform/home.h"
#include "platform/process.h"
#include "tools/cookies.h"
#include "tools/ffmpeg.h"

namespace songcrate {
namespace {

// Where the program does not fetch yt-dlp itself, a copy older than this is warned about: it is the
// commonest reason downloads stop working.
constexpr std::chrono::days stale_after{90};

// How much of another program's words a line shows.
constexpr std::size_t answer_length = 100;

// Puts the folder in front of this process's PATH, unless it is the first entry already.
void put_first_on_path(const std::filesystem::path& folder) {
  const std::string entry = path_utf8(folder);
  const std::optional<std::string> old = search_path();
  // A PATH that cannot be set leaves the program unfound, which the check that looks for it then says.
  if (!old) {
    static_cast<void>(set_search_path(entry));
    return;
  }
  if (old->substr(0, old->find(path_list_separator)) == entry) return;
  static_cast<void>(set_search_path(entry + path_list_separator + *old));
}

// What asking a program for its version gave.
struct VersionAnswer {
  std::optional<std::string> version;  // the first line printed, when it exited with status 0 in time
  // When the program is there but cannot serve: the line that says so. Empty when it is simply missing or
  // failed, which an installation may mend.
  std::string problem;
  bool beside = false;  // the copy beside the program answered, not one found on PATH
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
      local.beside = true;
      put_first_on_path(app_dir);
      return local;
    }
  }
  VersionAnswer on_path = version_of("yt-dlp", "yt-dlp", setup.version_limit);
  if (!on_path.version && on_path.problem.empty()) on_path.problem = local.problem;
  return on_path;
}

VersionAnswer js_runtime_version(const StartupSetup& setup) { return version_of("deno", "Deno", setup.version_limit); }

// yt-dlp reads YouTube's JavaScript challenges only with Deno from this version on.
constexpr int js_runtime_least_major = 2;
constexpr int js_runtime_least_minor = 3;

// The version number in Deno's first --version line ("deno 2.5.0 (stable, ...)"); empty when it gives none.
std::string js_runtime_number(const std::string& line) {
  const std::size_t start = line.find(' ');
  if (start == std::string::npos) return "";
  const std::string number = line.substr(start + 1, line.find(' ', start + 1) - start - 1);
  return !number.empty() && number[0] >= '0' && number[0] <= '9' ? number : "";
}

// True when the text is a version number "X.Y.Z".
bool is_js_runtime_number(const std::string& number) {
  int parts = 0;
  std::string_view rest = number;
  while (!rest.empty()) {
    const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits == 0) return false;
    rest.remove_prefix(digits);
    ++parts;
    if (rest.empty()) break;
    if (rest.front() != '.') return false;
    rest.remove_prefix(1);
    if (rest.empty()) return false;
  }
  return parts == 3;
}

// True when Deno's version is known to be older than the one yt-dlp needs; one that does not say its
// version is given the benefit of the doubt.
bool js_runtime_too_old(const std::string& line) {
  const std::string number = js_runtime_number(line);
  int major = 0;
  int minor = 0;
  if (std::sscanf(number.c_str(), "%d.%d", &major, &minor) != 2) return false;
  return major < js_runtime_least_major || (major == js_runtime_least_major && minor < js_runtime_least_minor);
}

bool extractor_stale(const StartupSetup& setup, const std::string& version, std::chrono::days age) {
  const std::optional<std::chrono::sys_days> released = extractor_release_date(version);
  return released && setup.today - *released > age;
}

bool can_fetch_extractor(const StartupSetup& setup) {
  return setup.update_tools && !setup.tools_dir.empty() && !setup.extractor_releases.base.empty() &&
         !setup.extractor_asset.empty();
}

bool can_fetch_js_runtime(const StartupSetup& setup) {
  return setup.update_tools && !setup.tools_dir.empty() && !setup.js_runtime_releases.base.empty() &&
         !setup.js_runtime_archive.empty();
}

// yt-dlp's zipapp runs on the system's python3 from 3.10 on; true when that one is there.
bool python_runs_zipapp(const StartupSetup& setup) {
  const VersionAnswer python = version_of("python3", "Python", setup.version_limit);
  int major = 0;
  int minor = 0;
  return python.version && std::sscanf(python.version->c_str(), "Python %d.%d", &major, &minor) == 2 &&
         (major > 3 || (major == 3 && minor >= 10));
}

// A fetch's line: "Fetching «name»" or "Updating «name» «old version»" (for yt-dlp with "(Ctrl+C skips the
// update)"), which the outcome ends. A fetch past a few MB shows the ffmpeg download's progress below it, and
// the outcome then follows the begun text again on a line of its own.
struct FetchLine {
  const Reporter& out;
  std::string begun = {};
  bool progress_shown = false;
  std::string last_progress = {};
};

// Fetches smaller than this end in a blink: no progress is shown for them.
constexpr std::uint64_t progress_shown_from = 4 * 1024 * 1024;

void begin_fetch_line(FetchLine& line, const std::string& name, const std::optional<std::string>& old,
                      bool skippable) {
  line.begun = old ? "Updating " + name + " " + console_text(*old) : "Fetching " + name;
  write(line.out, line.begun + (skippable ? " (Ctrl+C skips the update)" : ""));
  flush_output(line.out);
}

void show_fetch_progress(FetchLine& line, std::uint64_t received, std::uint64_t total) {
  if (!line.progress_shown && std::max(received, total) < progress_shown_from) return;
  const std::string text = total > 0 ? ffmpeg_progress_text(received, total)
                                     : "\rDownloading: " + std::to_string(received / (1024 * 1024)) + "MB";
  if (text == line.last_progress) return;
  if (!line.progress_shown) write(line.out, "\n");
  line.progress_shown = true;
  line.last_progress = text;
  write(line.out, text);
  flush_output(line.out);
}

// The progress shown on the line; the fetch stops at an interrupt, which only a hold lets it see.
FetchWatch fetch_watch(FetchLine& line) {
  FetchWatch watch;
  watch.progress = [&line](std::uint64_t received, std::uint64_t total) { show_fetch_progress(line, received, total); };
  watch.stop = [] { return interrupt_pending(); };
  return watch;
}

// Ends the line with the version fetched, "... Done", or with "... Failed: «cause»".
void end_fetch_line(const FetchLine& line, bool updating, const std::optional<std::string>& fetched,
                    const std::string& failure) {
  const std::string start = line.progress_shown ? "\n" + line.begun : "";
  if (fetched) {
    print(line.out, start + (updating ? " -> " : " ") + console_text(*fetched) + "... Done");
  } else {
    print(line.out, start + "... Failed: " + failure);
  }
}

// What a fetched program answered to --version under its temporary name: the first line of its answer, or
// nothing with the cause in `error` (it did not start, did not answer in time, or failed, with its last words).
std::optional<std::string> fetched_answer(const std::filesystem::path& written, const std::string& label,
                                          std::chrono::seconds limit, std::string* error) {
  ProcessOptions options;
  options.time_limit = limit;
  options.capture_stdout = true;
  options.capture_stderr = true;
  const ProcessResult run = run_process(path_utf8(written), {"--version"}, options);
  if (run.succeeded()) return trim(run.out.substr(0, run.out.find('\n')));
  const std::string fetched = "the fetched " + label;
  if (run.status == ProcessStatus::timed_out) {
    *error = fetched + " did not answer within " + std::to_string(limit.count()) + " s when asked for its version";
  } else if (run.status == ProcessStatus::could_not_start) {
    *error = fetched + " does not start: " + run.error;
  } else {
    const std::string words = one_line(last_lines(run.err.empty() ? run.out : run.err, 2), answer_length);
    *error = fetched + (run.exit_code ? " ended with exit status " + std::to_string(*run.exit_code) : " was stopped") +
             (words.empty() ? "" : ": " + words);
  }
  return std::nullopt;
}

// True when the text is a version in yt-dlp's own form: its release date YYYY.MM.DD, perhaps followed by
// numbers of a build (".N").
bool is_extractor_version(const std::string& text) {
  if (!extractor_release_date(text)) return false;
  const std::size_t date_end = 10;
  if (text.size() < date_end || text[4] != '.' || text[7] != '.') return false;
  std::string_view rest = std::string_view(text).substr(date_end);
  while (!rest.empty()) {
    if (rest.front() != '.' || rest.size() < 2) return false;
    rest.remove_prefix(1);
    const std::size_t digits = std::min(rest.find_first_not_of("0123456789"), rest.size());
    if (digits == 0) return false;
    rest.remove_prefix(digits);
  }
  return true;
}

// True when the stale yt-dlp in use is one the installer may have put there (neither beside the program nor
// the program's own) and the installer can upgrade it.
bool installer_may_upgrade(const StartupSetup& setup, const VersionAnswer& earlier) {
  std::error_code ec;
  // An installer the environment put in place of the built-in one has no upgrade command here.
  if (!earlier.version || earlier.beside || setup.upgrader.empty() || setup.installer.empty() ||
      setup.upgrader.front() != setup.installer.front())
    return false;
  return setup.tools_dir.empty() ||
         !std::filesystem::exists(setup.tools_dir / (std::string("yt-dlp") + executable_suffix), ec);
}

// Runs the installer's upgrade of yt-dlp quietly and asks yt-dlp again; the answer when it is now within the
// check age, else nothing (winget answers "no upgrade available" for a copy it did not install).
std::optional<VersionAnswer> upgrade_by_installer(const StartupSetup& setup) {
  ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = false;
  std::vector<std::string> args(setup.upgrader.begin() + 1, setup.upgrader.end());
  args.push_back(setup.extractor_package);
  if (!run_process(setup.upgrader.front(), args, options).succeeded()) return std::nullopt;
  VersionAnswer now = extractor_version(setup);
  if (!now.version || extractor_stale(setup, *now.version, setup.extractor_check_age)) return std::nullopt;
  return now;
}

// Fetches yt-dlp's current release into the program's own folder, which then goes first on PATH; the
// answer of the copy now in use (the earlier one's when the fetch failed or was skipped), after the line that
// says so. The new copy takes its place only once it answers a version in yt-dlp's form no older than the
// earlier one's. Where the installer put the stale copy, its upgrade is tried first. Ctrl+C skips an update.
VersionAnswer fetch_extractor(const Reporter& out, const StartupSetup& setup, const VersionAnswer& earlier) {
  FetchLine line{out, {}, false, {}};
  begin_fetch_line(line, "yt-dlp", earlier.version, earlier.version.has_value());
  if (installer_may_upgrade(setup, earlier)) {
    if (const std::optional<VersionAnswer> upgraded = upgrade_by_installer(setup)) {
      end_fetch_line(line, true, upgraded->version, "");
      return *upgraded;
    }
  }
  std::string asset = setup.extractor_asset;
  // The standalone build is some ten times the zipapp's size: taken only where no Python can run that.
  if (!setup.extractor_standalone_asset.empty() && !python_runs_zipapp(setup)) asset = setup.extractor_standalone_asset;
  const std::filesystem::path program = setup.tools_dir / (std::string("yt-dlp") + executable_suffix);
  std::string failure;
  std::error_code ec;
  std::filesystem::create_directories(setup.tools_dir, ec);
  VersionAnswer fetched;
  const auto prove = [&](const std::filesystem::path& written, std::string* error) {
    const std::optional<std::string> answer = fetched_answer(written, asset, setup.version_limit, error);
    if (!answer) return false;
    if (!is_extractor_version(*answer)) {
      *error = "the fetched " + asset + " answered \"" + one_line(*answer, answer_length) + "\" instead of a version";
      return false;
    }
    const auto earlier_date = earlier.version ? extractor_release_date(*earlier.version) : std::nullopt;
    if (earlier_date && *extractor_release_date(*answer) < *earlier_date) {
      *error = "the fetched " + asset + " is " + *answer + ", older than " + console_text(*earlier.version);
      return false;
    }
    fetched.version = *answer;
    return true;
  };
  bool skipped = false;
  if (ec) {
    failure = "could not create " + console_text(path_utf8(setup.tools_dir)) + ": " + ec.message();
  } else {
    // Only an update is skipped: without an earlier copy there is nothing to go on with.
    std::optional<InterruptHold> hold;
    if (earlier.version) hold.emplace();
    const bool written = fetch_release_program(setup.extractor_releases, asset, "SHA2-256SUMS", program, &failure,
                                               prove, fetch_watch(line));
    skipped = hold && forget_interrupt();
    if (written) {
      put_first_on_path(setup.tools_dir);
    } else {
      fetched.version.reset();
      failure = console_text(failure);
    }
  }
  if (skipped && !fetched.version) {
    print(out, std::string(line.progress_shown ? "\n" + line.begun : "") + "... Skipped; going on with " +
                   console_text(*earlier.version));
    return earlier;
  }
  if (earlier.version && !fetched.version) failure += "; going on with " + console_text(*earlier.version);
  end_fetch_line(line, earlier.version.has_value(), fetched.version, failure);
  return fetched.version ? fetched : earlier;
}

// Fetches Deno's current release into the program's own folder, as fetch_extractor does for yt-dlp: the new
// copy takes its place only once it answers "deno X.Y.Z", 2.3 or later. False with the cause in `why`.
bool fetch_js_runtime(const Reporter& out, const StartupSetup& setup, const VersionAnswer& earlier, std::string* why) {
  const std::optional<std::string> old =
      earlier.version ? std::optional<std::string>(js_runtime_number(*earlier.version)) : std::nullopt;
  FetchLine line{out, {}, false, {}};
  begin_fetch_line(line, "Deno", old, false);
  const std::string name = std::string("deno") + executable_suffix;
  const std::filesystem::path program = setup.tools_dir / name;
  std::string failure;
  std::error_code ec;
  std::filesystem::create_directories(setup.tools_dir, ec);
  std::optional<std::string> number;
  const auto prove = [&](const std::filesystem::path& written, std::string* error) {
    const std::optional<std::string> answer = fetched_answer(written, "Deno", setup.version_limit, error);
    if (!answer) return false;
    if (!answer->starts_with("deno ") || !is_js_runtime_number(js_runtime_number(*answer)) ||
        js_runtime_too_old(*answer)) {
      *error = "the fetched Deno answered \"" + one_line(*answer, answer_length) + "\" instead of deno " +
               std::to_string(js_runtime_least_major) + "." + std::to_string(js_runtime_least_minor) + " or later";
      return false;
    }
    number = js_runtime_number(*answer);
    return true;
  };
  if (ec) {
    failure = "could not create " + console_text(path_utf8(setup.tools_dir)) + ": " + ec.message();
  } else if (fetch_release_archive_program(setup.js_runtime_releases, setup.js_runtime_archive, name, program,
                                           &failure, prove, fetch_watch(line))) {
    put_first_on_path(setup.tools_dir);
  } else {
    number.reset();
    failure = console_text(failure);
  }
  *why = failure;
  if (old && !number) failure += "; going on with " + console_text(*old);
  end_fetch_line(line, old.has_value(), number, failure);
  return number.has_value();
}

// Why there is no Deno and what to do, for the run's line when songs fail for want of it; empty when there is
// one (`present`).
std::string js_runtime_advice_of(const StartupSetup& setup, bool present, bool fetch_tried, const std::string& failure) {
  if (present) return {};
  const std::string& deno = setup.js_runtime_package;
  if (fetch_tried) return "the Deno fetch failed (" + failure + "); run again once it can be fetched, or install " + deno;
  if (!setup.update_tools)
    return std::string(update_variable) + "=off is in force, so Deno was not fetched; install " + deno +
           ", or run without " + std::string(update_variable) + "=off";
  return "Deno is not installed; install " + deno + " and run again";
}

// Installs what is missing, in order; false at the first required one that fails, unless its release can
// still be fetched. A JavaScript runtime that fails to install is left to the warning or the fetch.
bool install_missing(const Reporter& out, const StartupSetup& setup, const std::vector<std::string>& missing,
                     VersionAnswer& extractor, VersionAnswer& js_runtime) {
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
        js_runtime = js_runtime_version(setup);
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
      if (!can_fetch_extractor(setup)) return false;
    }
  }
  print(out, "");
  return true;
}

void warn_if_stale(const Reporter& out, const StartupSetup& setup, const std::string& version) {
  if (!extractor_stale(setup, version, stale_after)) return;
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
  // The program's own folder of fetched programs: the application folder on Windows; elsewhere a folder in
  // the home folder, since the executable's own folder may well be read-only.
  const std::filesystem::path& folder = setup.tools_dir.empty() ? setup.app_dir : setup.tools_dir;
  if (download_ffmpeg(out, folder, setup.ffmpeg_archive)) {
    put_first_on_path(folder);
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

// Fetches write into the program's own folder under temporary names, and one cut short (the process killed,
// the power gone) leaves a partial file there: the first run that finds no other using the folder clears
// those, and nothing else. The folder is made only when something may be fetched into it. Nothing when no
// fetch can write there, or the folder cannot be held (the fetch then says why it cannot write).
std::optional<SharedFolderUse> clear_own_folder(const StartupSetup& setup) {
  std::error_code ec;
  if (setup.tools_dir.empty() || (!setup.update_tools && !std::filesystem::is_directory(setup.tools_dir, ec)))
    return std::nullopt;
  SharedFolderAttempt held = use_shared_folder(setup.tools_dir, [&] {
    std::string ignored;
    // Best effort: a partial file that stays is only space, and the next run tries again.
    static_cast<void>(remove_temporary_files(setup.tools_dir, false, &ignored));
  });
  if (!held.ok) return std::nullopt;
  return std::move(held.use);
}

}  // namespace

std::filesystem::path own_tools_folder(const std::string& xdg_data_home, const std::filesystem::path& home) {
  const std::filesystem::path data_home = utf8_path(xdg_data_home);
  if (!xdg_data_home.empty() && data_home.is_absolute()) return data_home / "songcrate" / "bin";
  if (home.empty()) return {};
  return home / ".local" / "share" / "songcrate" / "bin";
}

StartupSetup startup_setup_of(const RunSettings& settings) {
  StartupSetup setup;
  setup.app_dir = application_folder();
  setup.installer = settings.package_installer;
  setup.upgrader = settings.package_upgrader;
  setup.extractor_package = settings.extractor_package;
  setup.js_runtime_package = settings.js_runtime_package;
  setup.extractor_update_command = settings.extractor_update_command;
  setup.links_folder = installer_links_folder();
  setup.ffmpeg_archive = {settings.ffmpeg_archive_url, settings.ffmpeg_archive_sha256, settings.https_ca_file,
                          settings.least_fetch_rate, settings.fetch_rate_window};
#ifdef _WIN32
  setup.tools_dir = setup.app_dir;
#else
  setup.tools_dir = own_tools_folder(environment_variable("XDG_DATA_HOME").value_or(""), home_folder());
#endif
  setup.update_tools = settings.update_tools;
  setup.extractor_check_age = settings.extractor_check_age;
  setup.extractor_releases.base = settings.extractor_releases;
  setup.extractor_releases.ca_file = settings.https_ca_file;
  setup.extractor_releases.least_rate = settings.least_fetch_rate;
  setup.extractor_releases.rate_window = settings.fetch_rate_window;
  setup.extractor_asset = settings.extractor_asset;
  setup.extractor_standalone_asset = settings.extractor_standalone_asset;
  setup.js_runtime_releases.base = settings.js_runtime_releases;
  setup.js_runtime_releases.ca_file = settings.https_ca_file;
  setup.js_runtime_releases.least_rate = settings.least_fetch_rate;
  setup.js_runtime_releases.rate_window = settings.fetch_rate_window;
  setup.js_runtime_archive = settings.js_runtime_archive;
  setup.today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  setup.refused_settings = settings.refused_settings;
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
    // Without a time limit or a stop, a child that started always exits, with a status.
    *error = "Installation failed: " + installer.front() + " exited with status " + exit_status_text(*run.exit_code);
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

bool check_and_install_dependencies(const Reporter& out, const StartupSetup& setup, std::string* js_runtime_advice) {
  // A program the installer adds during this run must be found in this run.
  if (!setup.links_folder.empty()) put_first_on_path(setup.links_folder);
  // The program's own copies of yt-dlp and Deno come before older ones on PATH, for the checks and for
  // every yt-dlp run (which finds Deno on PATH too). On Windows they lie beside the program, which goes
  // first once a copy there answers.
  std::error_code ec;
  if (!setup.tools_dir.empty() && setup.tools_dir != setup.app_dir && std::filesystem::is_directory(setup.tools_dir, ec))
    put_first_on_path(setup.tools_dir);
  // Held while this run may fetch into the folder, so that no run starting meanwhile clears what it writes.
  const std::optional<SharedFolderUse> own_folder = clear_own_folder(setup);

  print(out, "\nChecking dependencies...");
  // The HTTP client, the image library, the MP3 tag reader and the sample buffer are linked into the
  // program: present by construction. The extractor and its JavaScript runtime are outside programs.
  VersionAnswer extractor = extractor_version(setup);
  // The program's own copy that cannot serve (it hangs, say) is the fetch's to replace; any other is the
  // user's to mend.
  std::string own_problem;
  if (!extractor.problem.empty()) {
    std::error_code own_ec;
    if (!can_fetch_extractor(setup) ||
        !std::filesystem::exists(setup.tools_dir / (std::string("yt-dlp") + executable_suffix), own_ec)) {
      print(out, extractor.problem);
      return false;
    }
    own_problem = extractor.problem;
    extractor = {};
  }
  VersionAnswer js_runtime = js_runtime_version(setup);

  const bool fetch_extractor_ok = can_fetch_extractor(setup);
  const bool fetch_js_runtime_ok = can_fetch_js_runtime(setup);
  std::vector<std::string> missing;
  // Where there is no installer, a release that can be fetched is the way; where there is neither, the
  // failed installation says what to install.
  if (!extractor.version && own_problem.empty() && (!setup.installer.empty() || !fetch_extractor_ok))
    missing.push_back(setup.extractor_package);
  // Without an installer there is nothing to try: the fetch or the warning follows.
  if (!js_runtime.version && !setup.installer.empty()) missing.push_back(setup.js_runtime_package);

  if (!missing.empty()) {
    if (!install_missing(out, setup, missing, extractor, js_runtime)) return false;
  } else if (extractor.version && (js_runtime.version || !fetch_js_runtime_ok)) {
    print(out, "All dependencies found");
  }

  bool extractor_fetch_tried = false;
  // A copy that answers no dated version (one a mirror once served in yt-dlp's place, say) is replaced too.
  if (fetch_extractor_ok && (!extractor.version || !extractor_release_date(*extractor.version) ||
                             extractor_stale(setup, *extractor.version, setup.extractor_check_age))) {
    extractor = fetch_extractor(out, setup, extractor);
    extractor_fetch_tried = true;
  }
  // The fetch's line has said why; the driver's line follows.
  if (!extractor.version) {
    if (!own_problem.empty()) print(out, own_problem);
    return false;
  }

  bool js_runtime_fetch_tried = false;
  bool js_runtime_fetched = false;
  std::string js_runtime_failure;
  if (fetch_js_runtime_ok && (!js_runtime.version || js_runtime_too_old(*js_runtime.version))) {
    js_runtime_fetched = fetch_js_runtime(out, setup, js_runtime, &js_runtime_failure);
    js_runtime_fetch_tried = true;
  }
  if (js_runtime_advice != nullptr)
    *js_runtime_advice = js_runtime_advice_of(setup, js_runtime.version || js_runtime_fetched, js_runtime_fetch_tried,
                                              js_runtime_failure);

  if (!js_runtime.version && !js_runtime_fetch_tried) {
    print(out, "WARNING: Deno not found: yt-dlp needs this JavaScript runtime to read YouTube, so downloads may "
               "fail; install " + setup.js_runtime_package + " and run again");
  }
  if (!extractor_fetch_tried) warn_if_stale(out, setup, *extractor.version);
  if (const std::optional<std::filesystem::path> cookies = cookies_file(setup.app_dir)) {
    print(out, "Using YouTube cookies from " + console_text(path_utf8(*cookies)));
  } else if (const std::optional<std::string> problem = cookies_file_problem(setup.app_dir)) {
    // yt-dlp would end every run on such a file, with a reason that never reaches the user.
    print(out, "Not using " + console_text(path_utf8(setup.app_dir / cookies_file_name)) + ": " + *problem);
  }
  for (const std::string& line : setup.refused_settings) print(out, line);

  return ensure_ffmpeg(out, setup);
}

}  // namespace songcrate

#include "tools/extractor.h"

#include <exception>
#include <string_view>
#include <utility>

#include "common/text.h"
#include "platform/process.h"

namespace songcrate {
namespace {

constexpr const char* extractor_program = "yt-dlp";

// Arguments every operation starts with.
std::vector<std::string> common_arguments(const ExtractorOptions& options) {
  // A user's yt-dlp configuration must not change what this program asks for. The Windows yt-dlp.exe
  // writes to a pipe in the ANSI code page whatever PYTHONUTF8 says, dropping every character that page
  // lacks; a file path it reports would then name no file. The encoding option makes every stream UTF-8.
  std::vector<std::string> args = {"--ignore-config", "--encoding", "utf-8"};
  if (options.quiet) args.push_back("-q");
  if (options.no_warnings) args.push_back("--no-warnings");
  if (options.ignore_errors) args.push_back("-i");
  if (!options.format.empty()) {
    args.push_back("-f");
    args.push_back(options.format);
  }
  return args;
}

ProcessOptions child_options() {
  ProcessOptions options;
  options.capture_stderr = true;
  // Under a locale that is not UTF-8, yt-dlp fails to print titles outside its character set; UTF-8
  // mode also makes the file paths it prints UTF-8 on every platform.
  options.environment = {{"PYTHONUTF8", "1"}};
  return options;
}

// The text of yt-dlp's last "ERROR:" line, empty when it printed none.
std::string last_error_text(std::string_view err) {
  constexpr std::string_view marker = "ERROR:";
  std::string text;
  while (!err.empty()) {
    const std::size_t end = err.find('\n');
    std::string_view line = err.substr(0, end);
    err = end == std::string_view::npos ? std::string_view{} : err.substr(end + 1);
    if (line.substr(0, marker.size()) == marker) text = trim(line.substr(marker.size()));
  }
  return text;
}

// Why a finished or unstarted child counts as a failure, as one message.
std::string failure_text(const ProcessResult& run) {
  if (run.status == ProcessStatus::could_not_start) {
    return std::string(extractor_program) + " could not be started: " + run.error;
  }
  std::string text = last_error_text(run.err);
  if (!text.empty()) return text;
  if (run.status == ProcessStatus::timed_out) return std::string(extractor_program) + " took too long";
  return std::string(extractor_program) + " ended with exit status " + std::to_string(run.exit_code);
}

ExtractorResult failed(std::string message) {
  ExtractorResult result;
  result.error = std::move(message);
  return result;
}

}  // namespace

ExtractorResult extractor_describe(const ExtractorOptions& options, const std::string& address) {
  std::vector<std::string> args = common_arguments(options);
  args.push_back("-J");
  if (options.flat_listing) args.push_back("--flat-playlist");
  // Everything after "--" is an address, even text that starts with a dash.
  args.push_back("--");
  args.push_back(address);

  const ProcessResult run = run_process(extractor_program, args, child_options());
  if (run.status != ProcessStatus::exited) return failed(failure_text(run));

  nlohmann::json record = nlohmann::json::parse(run.out, nullptr, false);
  if (run.exit_code != 0) {
    // With errors ignored, yt-dlp still exits non-zero after a failed playlist item, yet prints the
    // playlist's record: that record is the answer. Without a record the address itself failed.
    const bool kept_going = options.ignore_errors && !record.is_discarded() && !record.is_null();
    if (!kept_going) return failed(failure_text(run));
  } else if (record.is_discarded()) {
    return failed(std::string(extractor_program) + " gave a description that is not JSON");
  }

  ExtractorResult result;
  result.ok = true;
  result.record = std::move(record);
  return result;
}

ExtractorResult extractor_download(const ExtractorOptions& options, const std::string& address) {
  std::vector<std::string> args = common_arguments(options);
  // One JSON progress record per line on standard output, as the bytes arrive.
  for (const char* arg : {"--newline", "--progress", "--progress-template", "download:%(progress)j"}) {
    args.push_back(arg);
  }
  // yt-dlp expands "%" in the name template, so the folder, which may hold any character, goes apart.
  if (!options.output_folder.empty()) {
    args.push_back("-P");
    args.push_back(path_utf8(options.output_folder));
  }
  args.push_back("-o");
  args.push_back(options.output_name);
  if (options.extract_mp3) {
    for (const char* arg : {"-x", "--audio-format", "mp3", "--audio-quality", "192"}) args.push_back(arg);
  }
  // The path of the final file, after conversion and move; printing would otherwise imply a dry run.
  for (const char* arg : {"--print", "after_move:filepath", "--no-simulate", "--"}) args.push_back(arg);
  args.push_back(address);

  std::string file_line;
  std::string hook_failure;
  ProcessOptions process_options = child_options();
  process_options.on_stdout_line = [&](std::string_view line) {
    if (line.empty()) return;
    if (line.front() != '{') {
      // The printed path is absolute; other lines (when not quiet) are yt-dlp's own messages.
      if (utf8_path(line).is_absolute()) file_line = std::string(line);
      return;
    }
    if (!hook_failure.empty()) return;
    const nlohmann::json progress = nlohmann::json::parse(line, nullptr, false);
    if (!progress.is_object()) return;
    try {
      for (const auto& hook : options.progress_hooks) {
        if (hook) hook(progress);
      }
    } catch (const std::exception& e) {
      // A failing hook fails the download, as in yt-dlp itself; the child still runs to its end.
      hook_failure = e.what();
    } catch (...) {
      hook_failure = "progress callback failed";
    }
  };

  const ProcessResult run = run_process(extractor_program, args, process_options);
  // With errors ignored yt-dlp still exits non-zero when the one address failed; that is a failure
  // too, so that a caller can react to "Requested format is not available".
  if (!run.succeeded()) return failed(failure_text(run));
  if (!hook_failure.empty()) return failed(hook_failure);

  ExtractorResult result;
  result.ok = true;
  if (!file_line.empty()) result.file = utf8_path(file_line);
  return result;
}

}  // namespace songcrate

#include "tools/extractor.h"

#include <exception>
#include <string_view>
#include <utility>

#include "base/json_text.h"
#include "base/text.h"
#include "common/files.h"
#include "platform/environment.h"
#include "platform/long_path.h"
#include "platform/process.h"
#include "tools/cookies.h"

namespace songcrate {
namespace {

constexpr const char* extractor_program = "yt-dlp";
// How much of yt-dlp's last words a failure's line shows.
constexpr std::size_t last_words_length = 200;

#ifdef _WIN32
constexpr bool expansion_escapable = true;
#else
constexpr bool expansion_escapable = false;
#endif

// Whether yt-dlp would change `text` as a path: it expands environment variables in every path it is given
// ("$NAME" and "${NAME}", on Windows "%NAME%" too) and a leading "~".
bool expanded_by_extractor(std::string_view text) {
  return text.find('$') != std::string_view::npos || (expansion_escapable && text.find('%') != std::string_view::npos) ||
         text.starts_with('~');
}

// How the paths of one run reach yt-dlp unchanged. A path yt-dlp would not change goes as it is. On Windows
// one it would change is escaped; elsewhere nothing stops "$NAME" from being expanded, so the run works in
// `folder` and such a path in it is given relative to it.
struct PathArguments {
  std::filesystem::path folder;  // the folder the run may work in; empty: none
  bool folder_used = false;      // a path was given relative to it

  std::string argument(const std::filesystem::path& path) {
    const std::string text = path_utf8(path);
    if (!expanded_by_extractor(text)) return text;
    if (expansion_escapable) return escaped_for_windows_expansion(text);
    if (!folder.empty() && path == folder) {
      folder_used = true;
      return ".";
    }
    if (!folder.empty() && path.parent_path() == folder) {
      folder_used = true;
      return "./" + path_utf8(path.filename());
    }
    return text;
  }

  // A path yt-dlp printed, relative ones read in the folder the run worked in.
  std::filesystem::path printed(std::string_view text) const {
    std::filesystem::path path = utf8_path(text);
    return folder_used && path.is_relative() ? (folder / path).lexically_normal() : path;
  }
};

// Arguments every operation starts with.
std::vector<std::string> common_arguments(const ExtractorOptions& options, PathArguments& paths) {
  // A user's yt-dlp configuration must not change what this program asks for. The Windows yt-dlp.exe
  // writes to a pipe in the ANSI code page whatever PYTHONUTF8 says, dropping every character that page
  // lacks; a file path it reports would then name no file. The encoding option makes every stream UTF-8.
  std::vector<std::string> args = {"--ignore-config", "--encoding", "utf-8"};
  if (const std::optional<std::filesystem::path> cookies = cookies_file(application_folder())) {
    args.push_back("--cookies");
    args.push_back(paths.argument(*cookies));
  }
  if (options.quiet) args.push_back("-q");
  if (options.ignore_errors) args.push_back("-i");
  if (!options.format.empty()) {
    args.push_back("-f");
    args.push_back(options.format);
  }
  return args;
}

ProcessOptions child_options(const ExtractorOptions& extractor, const PathArguments& paths) {
  ProcessOptions options;
  if (paths.folder_used) options.working_folder = paths.folder;
  options.capture_stderr = true;
  options.silence_limit = extractor.silence_limit;
  // Under a locale that is not UTF-8, yt-dlp fails to print titles outside its character set; UTF-8
  // mode also makes the file paths it prints UTF-8 on every platform.
  options.environment = {{"PYTHONUTF8", "1"}};
  return options;
}

// What the error and warning lines of one run said, read line by line as they come.
struct RunLines {
  std::string last_error;  // the text of the last "ERROR:" line
  std::string refusal_text;  // the text of the first line that reported YouTube's refusal
  Refusal refusal = Refusal::none;
  // The last lines of yt-dlp's own words (no record, no mark of this program's): what a run that fails
  // without an error line (a Python traceback, an option it does not know) said last.
  std::string last_words;

  void heard(std::string_view line) {
    if (!trim(line).empty()) last_words = last_lines(last_words + "\n" + std::string(line), 2);
  }

  void read(const ExtractorLine& line) {
    if (line.kind == ExtractorLine::Kind::error) last_error = line.message;
    if (line.refusal != Refusal::none && refusal == Refusal::none) {
      refusal = line.refusal;
      refusal_text = line.message;
    }
  }

  void read_all(std::string_view text) {
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      std::string_view line = text.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
      read(read_extractor_line(line));
      heard(line);
    }
  }
};

ExtractorResult failed(std::string message);

// A finished or unstarted child's failure: the refusal one of its lines reported, else its last error line,
// else how it ended.
ExtractorResult failure_of(const ProcessResult& run, const RunLines& lines) {
  if (run.status == ProcessStatus::could_not_start) {
    return failed(std::string(extractor_program) + " could not be started: " + run.error);
  }
  if (lines.refusal != Refusal::none) {
    ExtractorResult result = failed(lines.refusal_text);
    result.refusal = lines.refusal;
    return result;
  }
  if (!lines.last_error.empty()) return failed(lines.last_error);
  if (run.status == ProcessStatus::timed_out) return failed(std::string(extractor_program) + " stopped answering");
  if (!run.exit_code) return failed(std::string(extractor_program) + " was stopped");
  const std::string words = one_line(lines.last_words, last_words_length);
  return failed(std::string(extractor_program) + " ended with exit status " + std::to_string(*run.exit_code) +
                (words.empty() ? "" : ": " + words));
}

// The failure of a child whose error stream was kept apart.
ExtractorResult failure_of(const ProcessResult& run) {
  RunLines lines;
  lines.read_all(run.err);
  return failure_of(run, lines);
}

ExtractorResult failed(std::string message) {
  ExtractorResult result;
  result.error = std::move(message);
  return result;
}

// One JSON text yt-dlp printed, null-discarded when it is not JSON. Bytes that are not UTF-8 and escapes of
// lone surrogates, both of which a title may bring, are read as U+FFFD rather than losing the whole text.
nlohmann::json parse_extractor_json(std::string_view text) {
  return nlohmann::json::parse(json_lone_surrogates_replaced(valid_utf8(text)), nullptr, false);
}

// Marks that start the lines a batch run prints for the program (the rest are yt-dlp's own); each is
// followed by the video id, which never holds a blank.
constexpr std::string_view start_mark = "songcrate-start ";
constexpr std::string_view progress_mark = "songcrate-progress ";
constexpr std::string_view file_mark = "songcrate-file ";
constexpr std::string_view done_mark = "songcrate-done ";

// Output options shared by the one-video and batch downloads.
void add_download_output(const ExtractorOptions& options, PathArguments& paths, std::vector<std::string>& args) {
  // yt-dlp expands "%" in the name template, so the folder, which may hold any character, goes apart.
  if (!options.output_folder.empty()) {
    args.push_back("-P");
    args.push_back(paths.argument(options.output_folder));
  }
  args.push_back("-o");
  args.push_back(options.output_name);
  if (options.extract_mp3) {
    for (const char* arg : {"-x", "--audio-format", "mp3", "--audio-quality", "192"}) args.push_back(arg);
  }
}

// The id a yt-dlp error or warning line names ("[extractor] id: message"), empty when it names none.
std::string id_in_error(std::string_view message) {
  if (message.empty() || message.front() != '[') return {};
  const std::size_t close = message.find("] ");
  if (close == std::string_view::npos) return {};
  std::string_view rest = message.substr(close + 2);
  const std::size_t colon = rest.find(": ");
  if (colon == std::string_view::npos || rest.substr(0, colon).find(' ') != std::string_view::npos) return {};
  return std::string(rest.substr(0, colon));
}

// Splits "«mark»«id» «rest»" into id and rest; false when the line does not start with the mark.
bool marked_line(std::string_view line, std::string_view mark, std::string& id, std::string_view& rest) {
  if (line.substr(0, mark.size()) != mark) return false;
  line.remove_prefix(mark.size());
  const std::size_t blank = line.find(' ');
  id = std::string(line.substr(0, blank));
  rest = blank == std::string_view::npos ? std::string_view{} : line.substr(blank + 1);
  return true;
}

// Hands one line of a batch run (standard output and error together) to the handler it is for, and its
// errors and warnings to `lines`.
void dispatch_batch_line(std::string_view raw, const BatchHandlers& handlers, const PathArguments& paths,
                         RunLines& lines) {
  const ExtractorLine read = read_extractor_line(raw);
  lines.read(read);
  if (read.kind == ExtractorLine::Kind::error) {
    if (handlers.on_failure) handlers.on_failure(read.id, read.message);
    return;
  }
  if (read.kind == ExtractorLine::Kind::warning) {
    if (handlers.on_warning) handlers.on_warning(read.id, read.message);
    return;
  }
  const std::string text = valid_utf8(raw);
  const std::string_view line = text;
  std::string id;
  std::string_view rest;
  if (!line.empty() && line.front() == '{') {
    const nlohmann::json record = parse_extractor_json(line);
    if (record.is_object() && handlers.on_record) handlers.on_record(record);
  } else if (marked_line(line, start_mark, id, rest)) {
    if (handlers.on_start) handlers.on_start(id);
  } else if (marked_line(line, progress_mark, id, rest)) {
    const nlohmann::json progress = parse_extractor_json(rest);
    if (progress.is_object() && handlers.on_progress) handlers.on_progress(id, progress);
  } else if (marked_line(line, file_mark, id, rest)) {
    // The codec never holds a blank; the path, which may, takes the rest of the line.
    const std::size_t blank = rest.find(' ');
    const std::string codec(rest.substr(0, blank));
    const std::string_view file = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
    if (handlers.on_file) handlers.on_file(id, paths.printed(file), codec);
  } else if (marked_line(line, done_mark, id, rest)) {
    if (handlers.on_done) handlers.on_done(id);
  } else {
    lines.heard(line);
  }
}

// Runs yt-dlp with `args` (made through `paths`) over `list_file`, which holds `listed` while it runs, handing
// on its lines.
ExtractorResult run_batch(const ExtractorOptions& options, std::vector<std::string> args, const PathArguments& paths,
                          std::string_view listed, const std::filesystem::path& list_file,
                          const BatchHandlers& handlers) {
  std::string reason;
  if (!write_file_bytes(list_file, listed, &reason))
    return failed("Could not write " + path_utf8(list_file) + ": " + reason);
  struct RemoveAfter {
    const std::filesystem::path& file;
    ~RemoveAfter() {
      std::error_code ec;
      std::filesystem::remove(long_path(file), ec);
    }
  } remove_after{list_file};

  ProcessOptions process_options = child_options(options, paths);
  // Errors interleaved with the records tell which video failed, as it happens.
  process_options.stderr_into_stdout = true;
  RunLines lines;
  process_options.on_stdout_line = [&](std::string_view line) { dispatch_batch_line(line, handlers, paths, lines); };
  if (handlers.stop) process_options.stop_requested = handlers.stop;
  const ProcessResult run = run_process(extractor_program, args, process_options);
  if (run.status == ProcessStatus::stopped) {
    ExtractorResult result = failed(std::string(extractor_program) + " was stopped");
    result.stopped = true;
    return result;
  }
  if (!run.succeeded()) return failure_of(run, lines);
  ExtractorResult result;
  result.ok = true;
  return result;
}

// The arguments of a batch download: start, progress, file and end lines marked with the video's id.
std::vector<std::string> batch_download_arguments(const ExtractorOptions& options, PathArguments& paths) {
  std::vector<std::string> args = common_arguments(options, paths);
  const std::string progress_template = "download:" + std::string(progress_mark) + "%(info.id)s %(progress)j";
  const std::string file_template = "after_move:" + std::string(file_mark) + "%(id)s %(acodec)s %(filepath)s";
  const std::string done_template = "after_video:" + std::string(done_mark) + "%(id)s";
  // A download served slowly enough gives no progress report for minutes; this line tells when it began.
  const std::string start_template = "before_dl:" + std::string(start_mark) + "%(id)s";
  for (const std::string& arg : {std::string("--newline"), std::string("--progress"), std::string("--progress-template"),
                                 progress_template, std::string("--print"), start_template, std::string("--print"),
                                 file_template, std::string("--print"), done_template, std::string("--no-simulate")}) {
    args.push_back(arg);
  }
  // The program converts each download itself, beside the next one; ffmpeg reads YouTube's DASH audio as it
  // comes, so yt-dlp is not to remux it first.
  args.push_back("--fixup");
  args.push_back("never");
  ExtractorOptions as_downloaded = options;
  as_downloaded.extract_mp3 = false;
  add_download_output(as_downloaded, paths, args);
  return args;
}

}  // namespace

std::string escaped_for_windows_expansion(std::string_view path) {
  std::string escaped;
  for (std::size_t at = 0; at < path.size(); ++at) {
    const char c = path[at];
    if (c == '\'') {
      // Python copies from a quote through the next one as it stands, and the rest when none follows.
      const std::size_t close = path.find('\'', at + 1);
      const std::size_t end = close == std::string_view::npos ? path.size() : close + 1;
      escaped += path.substr(at, end - at);
      at = end - 1;
      continue;
    }
    escaped += c;
    if (c == '$' || c == '%') escaped += c;
  }
  return escaped;
}

ExtractorLine read_extractor_line(std::string_view raw) {
  constexpr std::string_view error_mark = "ERROR:";
  constexpr std::string_view warning_mark = "WARNING:";
  ExtractorLine read;
  const std::string text = valid_utf8(raw);
  const std::string_view line = text;
  if (line.substr(0, error_mark.size()) == error_mark) {
    read.kind = ExtractorLine::Kind::error;
    read.message = trim(line.substr(error_mark.size()));
  } else if (line.substr(0, warning_mark.size()) == warning_mark) {
    read.kind = ExtractorLine::Kind::warning;
    read.message = trim(line.substr(warning_mark.size()));
  } else {
    return read;
  }
  read.id = id_in_error(read.message);
  read.refusal = refusal_in(read.message);
  return read;
}

ExtractorResult extractor_describe_each(const ExtractorOptions& options, const std::vector<std::string>& addresses,
                                        const std::filesystem::path& batch_file, const BatchHandlers& handlers) {
  PathArguments paths{batch_file.parent_path()};
  std::vector<std::string> args = common_arguments(options, paths);
  args.push_back("-j");
  if (options.flat_listing) args.push_back("--flat-playlist");
  args.push_back("--batch-file");
  args.push_back(paths.argument(batch_file));
  std::string listed;
  for (const auto& address : addresses) listed += address + "\n";
  return run_batch(options, std::move(args), paths, listed, batch_file, handlers);
}

ExtractorResult extractor_download_records(const ExtractorOptions& options,
                                           const std::vector<const nlohmann::json*>& records,
                                           const std::filesystem::path& info_file, const BatchHandlers& handlers) {
  // A playlist of the records. It names no page of its own: on a failed download yt-dlp would otherwise
  // extract that page again, which here would be every video at once. The extractor fields are what
  // yt-dlp requires of a playlist it is handed.
  std::string listed = "{\"_type\": \"playlist\", \"id\": \"songcrate\", \"title\": \"songcrate\", "
                       "\"extractor\": \"songcrate\", \"extractor_key\": \"Songcrate\", \"entries\": [";
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i > 0) listed += ", ";
    listed += records[i]->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  listed += "]}";
  // The info file is made beside the downloads, where the run works when it must.
  PathArguments paths{options.output_folder.empty() ? info_file.parent_path() : options.output_folder};
  std::vector<std::string> args = batch_download_arguments(options, paths);
  // Without the second option yt-dlp strips the entries from what it loads.
  for (const std::string& arg :
       {std::string("--load-info-json"), paths.argument(info_file), std::string("--no-clean-info-json")})
    args.push_back(arg);
  return run_batch(options, std::move(args), paths, listed, info_file, handlers);
}

ExtractorResult extractor_describe(const ExtractorOptions& options, const std::string& address) {
  PathArguments paths;
  std::vector<std::string> args = common_arguments(options, paths);
  args.push_back("-J");
  if (options.flat_listing) args.push_back("--flat-playlist");
  // Everything after "--" is an address, even text that starts with a dash.
  args.push_back("--");
  args.push_back(address);

  const ProcessResult run = run_process(extractor_program, args, child_options(options, paths));
  if (run.status != ProcessStatus::exited) return failure_of(run);

  nlohmann::json record = parse_extractor_json(run.out);
  if (run.exit_code != 0) {
    // With errors ignored, yt-dlp still exits non-zero after a failed playlist item, yet prints the
    // playlist's record: that record is the answer. Without a record the address itself failed.
    const bool kept_going = options.ignore_errors && !record.is_discarded() && !record.is_null();
    if (!kept_going) return failure_of(run);
  } else if (record.is_discarded()) {
    return failed(std::string(extractor_program) + " gave a description that is not JSON");
  }

  ExtractorResult result;
  result.ok = true;
  result.record = std::move(record);
  return result;
}

ExtractorResult extractor_download(const ExtractorOptions& options, const std::string& address) {
  PathArguments paths{options.output_folder};
  std::vector<std::string> args = common_arguments(options, paths);
  // One JSON progress record per line on standard output, as the bytes arrive.
  for (const char* arg : {"--newline", "--progress", "--progress-template", "download:%(progress)j"}) {
    args.push_back(arg);
  }
  add_download_output(options, paths, args);
  // The path of the final file, after conversion and move; printing would otherwise imply a dry run.
  for (const char* arg : {"--print", "after_move:filepath", "--no-simulate", "--"}) args.push_back(arg);
  args.push_back(address);

  std::string file_line;
  std::string hook_failure;
  ProcessOptions process_options = child_options(options, paths);
  process_options.on_stdout_line = [&](std::string_view line) {
    if (line.empty()) return;
    if (line.front() != '{') {
      // The printed path is absolute, or relative when the run works in a folder of its own (see
      // PathArguments); other lines (when not quiet) are yt-dlp's own messages.
      if (paths.folder_used || utf8_path(line).is_absolute()) file_line = std::string(line);
      return;
    }
    if (!hook_failure.empty()) return;
    const nlohmann::json progress = parse_extractor_json(line);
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
  if (!run.succeeded()) return failure_of(run);
  if (!hook_failure.empty()) return failed(hook_failure);

  ExtractorResult result;
  result.ok = true;
  if (!file_line.empty()) result.file = paths.printed(file_line);
  return result;
}

}  // namespace songcrate

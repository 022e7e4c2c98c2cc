// The media extractor: the yt-dlp program, run once per operation with an argument list.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/tool_messages.h"
#include "common/run_context.h"

namespace songcrate {

// The format a failed description or download is tried again with, alone.
inline constexpr const char* fallback_format = "best";

// Audio format preference: M4A audio, else MP3 audio, else any audio-only stream, else the best file.
inline constexpr const char* audio_format_preference = "bestaudio[ext=m4a]/bestaudio[ext=mp3]/bestaudio/best";

// One line yt-dlp printed, as every extractor operation reads it, whatever its options.
struct ExtractorLine {
  enum class Kind { other, error, warning };
  Kind kind = Kind::other;
  std::string message;  // an error's or warning's text after its mark, trimmed; empty for other lines
  std::string id;       // the video an error or warning names ("[extractor] id: message"), empty when none
  Refusal refusal = Refusal::none;  // the refusal an error or warning reports
};

// How a line yt-dlp printed (without its line break) reads; a line that is not UTF-8 is read with U+FFFD in
// place of the bad bytes. Never fails.
ExtractorLine read_extractor_line(std::string_view line);

// `path` as yt-dlp on Windows must be given it to read it back unchanged: Python there reads "$$" and "%%"
// back as "$" and "%", and copies a quoted stretch ('...') as it stands. Never fails.
std::string escaped_for_windows_expansion(std::string_view path);

// What a caller sets for an extractor "instance"; an instance is just its options, copied and changed
// freely. Certificates are always verified. Warnings are always printed: YouTube's refusal may come as one,
// before the video fails with another message.
struct ExtractorOptions {
  bool quiet = true;
  bool flat_listing = false;  // list a playlist's entries without resolving each one
  std::string format;         // empty: the extractor's default
  std::filesystem::path output_folder;  // where downloads go (empty: the current folder)
  std::string output_name = "%(title)s.%(ext)s";  // yt-dlp's name template within output_folder
  bool extract_mp3 = false;   // convert the download to MP3 (quality 192) and keep no source file
  bool ignore_errors = true;  // per-video errors do not end a playlist operation
  // Called synchronously with every progress record (yt-dlp's progress dictionary) during a download.
  std::vector<std::function<void(const nlohmann::json&)>> progress_hooks;
  // A run that prints nothing for this long is taken as hung and killed with everything it started.
  std::chrono::milliseconds silence_limit = default_extractor_silence_limit;
};

// What one batch run reports, video by video, as its lines arrive; every handler runs on the calling
// thread while the run goes on, and none may throw.
struct BatchHandlers {
  std::function<void(const nlohmann::json& record)> on_record;  // describe: one video's full record
  std::function<void(const std::string& id)> on_start;  // download: the video's download begins
  std::function<void(const std::string& id, const nlohmann::json& progress)> on_progress;  // download
  // download: the final file written, and the audio codec of the format chosen ("NA" when unknown)
  std::function<void(const std::string& id, const std::filesystem::path& file, const std::string& codec)> on_file;
  // The video is finished with; after a download it comes whether or not the file was written.
  std::function<void(const std::string& id)> on_done;
  // An "ERROR:" line; `id` is the video it names, empty when it names none.
  std::function<void(const std::string& id, const std::string& message)> on_failure;
  // A "WARNING:" line; `id` as for a failure.
  std::function<void(const std::string& id, const std::string& message)> on_warning;
  // Asked after every line; true ends the run at once, yt-dlp and everything it started killed.
  std::function<bool()> stop;
};

struct ExtractorResult {
  bool ok = false;
  // On failure: the text of the first line (error or warning) that reported YouTube's refusal, else of
  // yt-dlp's last "ERROR:" line, or why it could not run.
  std::string error;
  Refusal refusal = Refusal::none;  // on failure: the refusal a line of the run reported
  bool stopped = false;   // a batch run was ended by its handlers' stop
  nlohmann::json record;  // describe: the parsed record (may be null when nothing was described)
  std::optional<std::filesystem::path> file;  // download: the final file yt-dlp reported writing
};

// Describes an address (playlist or video) without downloading; a failure gives ok = false with the
// message, never throws. With ignore_errors, a playlist some of whose videos failed still gives its
// record (those entries null).
[[nodiscard]] ExtractorResult extractor_describe(const ExtractorOptions& options, const std::string& address);

// Downloads one address into options.output_folder under options.output_name (MP3 when extract_mp3),
// calling the progress hooks as records arrive; a failure (also one that ignore_errors let yt-dlp go past,
// or a hook that throws) gives ok = false with the message, never throws.
[[nodiscard]] ExtractorResult extractor_download(const ExtractorOptions& options, const std::string& address);

// Describes every address in one run, in order, handing on each video's record as it arrives; the
// addresses go through `batch_file` (written, then removed), so their number is not bound by the command
// line. Gives ok = false with the message when the run could not start, was stopped, went silent or ended
// with another status than 0 (as it does when any video failed).
[[nodiscard]] ExtractorResult extractor_describe_each(const ExtractorOptions& options, const std::vector<std::string>& addresses,
                                        const std::filesystem::path& batch_file, const BatchHandlers& handlers);

// Downloads every video of `records` (full descriptions, as extractor_describe_each handed them on) in one
// run, in order, with no further request for their pages: the records go to yt-dlp through `info_file`
// (written, then removed) as the entries of one playlist. Each file is named after the video's id through
// options.output_name and left as downloaded (extract_mp3 is not used); progress, file, end and failure are
// reported per video. Gives ok = false with the
// message as extractor_describe_each does; `record` holds nothing.
[[nodiscard]] ExtractorResult extractor_download_records(const ExtractorOptions& options,
                                           const std::vector<const nlohmann::json*>& records,
                                           const std::filesystem::path& info_file, const BatchHandlers& handlers);

}  // namespace songcrate

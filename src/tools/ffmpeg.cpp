#include "tools/ffmpeg.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "base/tool_messages.h"
#include "platform/long_path.h"
#include "platform/process.h"

namespace songcrate {

namespace {

const std::string ffmpeg_program = "ffmpeg";

// A number for a filter's options: fixed, with a full stop whatever the locale.
std::string filter_number(double value, int places) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value + 0.0, std::chars_format::fixed, places);
  return std::string(buffer, written.ptr);
}

// The filter graph that takes `cuts` out of the first audio stream, joins what is left and runs it through
// `then` (a filter chain) into the output "[out]". atrim counts samples, so a cut falls on the sample its
// time names, not on the packet around it. Its times are counted from the first sample decoded, as a player
// counts them, not from the stream's own timestamps: those of Opus in WebM start its codec delay before
// zero, in whole milliseconds, which would move every cut by some 7 ms.
std::string cut_graph(const std::vector<MediaSpan>& cuts, const std::string& then) {
  std::vector<std::string> kept;
  double from = 0;
  auto keep = [&](double start, double end, bool open_end) {
    std::string trim = "atrim";
    std::string options;
    if (start > 0) options += "start=" + filter_number(start, 6);
    if (!open_end) options += (options.empty() ? "" : ":") + std::string("end=") + filter_number(end, 6);
    if (!options.empty()) trim += "=" + options;
    kept.push_back("[0:a:0]asetpts=N/SR/TB," + trim + ",asetpts=PTS-STARTPTS");
  };
  for (const MediaSpan& cut : cuts) {
    if (cut.start > from) keep(from, cut.start, false);
    from = std::max(from, cut.end);
  }
  keep(from, 0, true);
  if (kept.size() == 1) return kept.front() + "," + then + "[out]";
  std::string graph;
  std::string joined;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const std::string label = "[k" + std::to_string(i) + "]";
    graph += kept[i] + label + ";";
    joined += label;
  }
  return graph + joined + "concat=n=" + std::to_string(kept.size()) + ":v=0:a=1," + then + "[out]";
}

// The arguments that put `chain` (a filter chain) between the input's audio and the output: a plain audio
// filter when nothing is cut, so the stream ffmpeg picks stays the one it picks without filters.
std::vector<std::string> filter_arguments(const std::vector<MediaSpan>& cuts, const std::string& chain) {
  if (cuts.empty()) return {"-af", chain};
  return {"-filter_complex", cut_graph(cuts, chain), "-map", "[out]"};
}

// `line` without a file name of `files` that ffmpeg put before it ("file:x.mp3: " or "x.mp3: "): the reason
// is the point, and a pack's long paths would crowd it out.
std::string without_file_name(const std::string& line, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    if (file.empty()) continue;
    for (const std::string& prefix : {file + ": ", "file:" + file + ": "}) {
      if (line.starts_with(prefix)) return line.substr(prefix.size());
    }
  }
  return line;
}

// The time limit as a person reads it: whole seconds, rounded up.
std::string seconds_text(std::chrono::milliseconds limit) {
  return std::to_string((limit.count() + 999) / 1000) + " s";
}

ProcessResult run_ffmpeg(const std::vector<std::string>& args, ProcessOptions options,
                         std::chrono::milliseconds time_limit) {
  options.time_limit = time_limit;
  return run_process(ffmpeg_program, args, options);
}

// The filter that brings a source of more channels than an MP3 holds to what its encoder is given: LAME
// takes one or two channels, and ffmpeg downmixes any more to stereo, as this filter does, before it.
constexpr std::string_view encoded_channels = "aformat=channel_layouts=stereo";

// Whether the first audio stream ffmpeg describes in `err` (its first input's, described before anything
// else) has more channels than an MP3 holds: its layout is neither mono, stereo nor downmix, nor a count of
// one or two ("2 channels"). No description read gives false: the audio is taken as it comes.
bool more_channels_than_mp3(std::string_view err) {
  const std::size_t audio = err.find(": Audio: ");
  if (audio == std::string_view::npos) return false;
  std::string_view line = err.substr(audio);
  line = line.substr(0, line.find_first_of("\r\n"));
  constexpr std::string_view rate_end = " Hz, ";
  const std::size_t rate = line.find(rate_end);
  if (rate == std::string_view::npos) return false;
  std::string_view layout = line.substr(rate + rate_end.size());
  layout = layout.substr(0, layout.find(','));
  if (layout == "mono" || layout == "stereo" || layout == "downmix") return false;
  int count = 0;
  const auto parsed = std::from_chars(layout.data(), layout.data() + layout.size(), count);
  if (parsed.ec == std::errc() && std::string_view(parsed.ptr, layout.data() + layout.size()).starts_with(" channels"))
    return count > 2;
  return !layout.empty();
}

// The number after `label` in the ebur128 summary's text, minus infinity for "-inf"; nothing when the
// label or its number is missing.
std::optional<double> summary_value(std::string_view summary, std::string_view label) {
  const std::size_t at = summary.find(label);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t begin = at + label.size();
  while (begin < summary.size() && summary[begin] == ' ') ++begin;
  const std::string_view rest = summary.substr(begin);
  if (rest.starts_with("-inf")) return -std::numeric_limits<double>::infinity();
  double value = 0;
  const auto parsed = std::from_chars(rest.data(), rest.data() + rest.size(), value, std::chars_format::fixed);
  if (parsed.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  return value;
}

// The positive length at the start of `text` written as ffmpeg writes one, "HH:MM:SS.ss"; nothing for any
// other text ("N/A"). Read with a full stop whatever the locale.
std::optional<double> clock_seconds(std::string_view text) {
  const char* at = text.data();
  const char* end = text.data() + text.size();
  long hours = 0;
  long minutes = 0;
  double seconds = 0;
  auto parsed = std::from_chars(at, end, hours);
  if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != ':') return std::nullopt;
  parsed = std::from_chars(parsed.ptr + 1, end, minutes);
  if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr != ':') return std::nullopt;
  parsed = std::from_chars(parsed.ptr + 1, end, seconds, std::chars_format::fixed);
  if (parsed.ec != std::errc()) return std::nullopt;
  const double length = static_cast<double>(hours) * 3600 + static_cast<double>(minutes) * 60 + seconds;
  if (!std::isfinite(length) || !(length > 0)) return std::nullopt;
  return length;
}

}  // namespace

std::chrono::milliseconds ffmpeg_time_limit(const FfmpegTimeLimit& limit, std::optional<double> song_seconds) {
  const double minutes = song_seconds && std::isfinite(*song_seconds) && *song_seconds > 0
                             ? *song_seconds / 60
                             : static_cast<double>(ffmpeg_unknown_song_length.count());
  // A length past any song's (a broken record) still gives a limit, not an overflow.
  const double share = std::min(minutes, 24.0 * 60) * static_cast<double>(limit.per_minute_of_song.count());
  return limit.floor + std::chrono::milliseconds(static_cast<std::int64_t>(share));
}

std::string ffmpeg_failure(const ProcessResult& run, std::chrono::milliseconds time_limit,
                           const std::vector<std::string>& files) {
  switch (run.status) {
    case ProcessStatus::could_not_start:
      return "ffmpeg could not be started: " + run.error;
    case ProcessStatus::timed_out:
      return "ffmpeg did not finish within " + seconds_text(time_limit);
    case ProcessStatus::stopped:
      return "ffmpeg was stopped";
    case ProcessStatus::exited:
      break;
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  const std::string& text = run.err;
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    const std::string line = trim(text.substr(start, end - start));
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  if (const std::string cause = ffmpeg_cause(lines); !cause.empty()) return without_file_name(cause, files);
  // An exited run has its status.
  return "ffmpeg ended with exit status " + std::to_string(*run.exit_code);
}

bool ffmpeg_probe() {
  ProcessOptions options;
  options.time_limit = ffmpeg_probe_time_limit;
  options.capture_stdout = true;
  options.capture_stderr = true;
  return run_process(ffmpeg_program, {"-version"}, options).succeeded();
}

bool ffmpeg_to_mp3(const std::filesystem::path& input, const std::string& codec, const std::filesystem::path& output,
                   const Mp3Treatment& treatment, std::string* error, std::chrono::milliseconds time_limit) {
  ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = true;
  // The arguments yt-dlp's audio extraction gives ffmpeg, so a song sounds and tags as it did when yt-dlp
  // converted it; "file:" keeps a colon in a name from reading as a protocol.
  std::vector<std::string> args = {"-y", "-loglevel", "repeat+info", "-i", "file:" + path_utf8(input), "-vn"};
  const bool copy = ffmpeg_copies_mp3(codec, treatment);
  if (!copy && (!treatment.cuts.empty() || treatment.gain_db != 0)) {
    const auto filter = filter_arguments(treatment.cuts, "volume=" + filter_number(treatment.gain_db, 2) + "dB");
    args.insert(args.end(), filter.begin(), filter.end());
  }
  args.push_back("-acodec");
  if (copy) {
    args.push_back("copy");
  } else {
    for (const char* arg : {"libmp3lame", "-b:a", "192k"}) args.push_back(arg);
  }
  for (const std::string& arg : {std::string("-movflags"), std::string("+faststart"), std::string("-f"), std::string("mp3"),
                                 "file:" + path_utf8(output)})
    args.push_back(arg);
  const ProcessResult run = run_ffmpeg(args, options, time_limit);
  if (run.succeeded()) return true;
  std::error_code ec;
  std::filesystem::remove(long_path(output), ec);
  *error = ffmpeg_failure(run, time_limit, {path_utf8(input), path_utf8(output)});
  return false;
}

bool ffmpeg_copies_mp3(const std::string& codec, const Mp3Treatment& treatment) {
  return codec == "mp3" && treatment.cuts.empty() && std::abs(treatment.gain_db) <= mp3_copy_gain_tolerance_db;
}

namespace {

// One measurement run as ffmpeg_measure_loudness describes it, the audio downmixed to stereo first when
// `downmix` says so; the run as it ended.
ProcessResult run_measurement(const std::filesystem::path& input, const std::vector<MediaSpan>& cuts, PeakKind peak,
                              std::chrono::milliseconds time_limit, const std::filesystem::path& decoded, bool downmix) {
  ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = true;
  // The per-frame lines go to the verbose level, so standard error holds little more than the summary.
  std::vector<std::string> args = {"-nostdin", "-nostats", "-hide_banner", "-loglevel", "info", "-y",
                                   "-i", "file:" + path_utf8(input), "-vn"};
  const std::string kind = peak == PeakKind::true_peak ? "true" : "sample";
  const std::string measure = "ebur128=peak=" + kind + ":framelog=verbose";
  const std::string channels = downmix ? std::string(encoded_channels) + "," : std::string();
  if (decoded.empty()) {
    const auto filter = filter_arguments(cuts, channels + measure);
    args.insert(args.end(), filter.begin(), filter.end());
    for (const char* arg : {"-f", "null", "-"}) args.push_back(arg);
  } else {
    // The measurement is a branch of the audio that goes on untouched into the file (ebur128 would hand on
    // its audio resampled to 48 kHz). Without cuts the first audio stream is the one the conversion picks
    // in a download, which holds one.
    const std::string split = channels + "asplit=2[measured]";
    const std::string graph = (cuts.empty() ? "[0:a:0]" + split + "[out]" : cut_graph(cuts, split)) +
                              ";[measured]" + measure + ",anullsink";
    for (const std::string& arg : {std::string("-filter_complex"), graph, std::string("-map"), std::string("[out]"),
                                   std::string("-c:a"), std::string(decoded_audio_codec), std::string("-f"),
                                   std::string("nut"), "file:" + path_utf8(decoded)})
      args.push_back(arg);
  }
  return run_ffmpeg(args, options, time_limit);
}

}  // namespace

bool ffmpeg_measure_loudness(const std::filesystem::path& input, const std::vector<MediaSpan>& cuts, PeakKind peak,
                             Loudness* result, std::string* error, std::chrono::milliseconds time_limit,
                             const std::filesystem::path& decoded) {
  ProcessResult run = run_measurement(input, cuts, peak, time_limit, decoded, false);
  // Which layout a source has is known only once ffmpeg has described it, and ffmpeg 5 cannot be asked for
  // "stereo, or mono as it is" in front of the measurement: a source of more channels is measured again on
  // its downmix, the rare case paying a second decode rather than every song a probe.
  if (run.succeeded() && more_channels_than_mp3(run.err))
    run = run_measurement(input, cuts, peak, time_limit, decoded, true);
  if (!run.succeeded()) {
    std::error_code ec;
    if (!decoded.empty()) std::filesystem::remove(long_path(decoded), ec);
    *error = ffmpeg_failure(run, time_limit, {path_utf8(input), path_utf8(decoded)});
    return false;
  }
  // ffmpeg may set the filter up twice, and the first one it drops prints an empty summary: the last counts.
  const std::size_t summary = run.err.rfind("Summary:");
  const std::string_view text = summary == std::string::npos ? std::string_view() : std::string_view(run.err).substr(summary);
  const std::optional<double> integrated = summary_value(text, "I:");
  const std::optional<double> highest = summary_value(text, "Peak:");
  if (!integrated || !highest) {
    std::error_code ec;
    if (!decoded.empty()) std::filesystem::remove(long_path(decoded), ec);
    *error = "ffmpeg gave no loudness summary";
    return false;
  }
  result->integrated_lufs = *integrated;
  result->peak_db = *highest;
  return true;
}

bool ffmpeg_bass_track(const std::filesystem::path& input, const std::filesystem::path& output, std::string* error,
                       std::chrono::milliseconds time_limit) {
  ProcessOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  const std::vector<std::string> args = {
      "-i", path_utf8(input), "-af", "lowpass=f=10:p=1,bass=g=10", "-y", path_utf8(output),
  };
  const ProcessResult run = run_ffmpeg(args, options, time_limit);
  if (run.succeeded()) return true;
  if (error != nullptr) *error = ffmpeg_failure(run, time_limit, {path_utf8(input), path_utf8(output)});
  return false;
}

bool ffmpeg_decode_samples(const std::filesystem::path& input, const std::function<void(std::string_view)>& on_data,
                           std::string* error, std::chrono::milliseconds time_limit) {
  ProcessOptions options;
  options.on_stdout_chunk = on_data;
  options.capture_stdout = false;
  options.capture_stderr = true;
  const std::vector<std::string> args = {
      "-i", path_utf8(input), "-f", "s16le", "-acodec", "pcm_s16le", "-ac", "1", "-ar", std::to_string(decoded_sample_rate), "-",
  };
  const ProcessResult run = run_ffmpeg(args, options, time_limit);
  if (run.succeeded()) return true;
  if (error != nullptr) *error = ffmpeg_failure(run, time_limit, {path_utf8(input)});
  return false;
}

std::optional<double> ffmpeg_media_seconds(const std::filesystem::path& input, std::string* error,
                                           std::chrono::milliseconds time_limit) {
  ProcessOptions options;
  options.capture_stdout = true;
  options.capture_stderr = true;
  // Without an output ffmpeg only describes its input, and ends with a status of 1 saying an output is
  // missing: the description is what counts.
  const std::string file = path_utf8(input);
  const ProcessResult run = run_ffmpeg({"-hide_banner", "-i", "file:" + file}, options, time_limit);
  if (run.status != ProcessStatus::exited) {
    if (error != nullptr) *error = ffmpeg_failure(run, time_limit, {file});
    return std::nullopt;
  }
  constexpr std::string_view mark = "Duration: ";
  const std::size_t at = run.err.find(mark);
  const std::optional<double> length =
      at == std::string::npos ? std::nullopt : clock_seconds(std::string_view(run.err).substr(at + mark.size()));
  if (!length) {
    // "Duration: N/A"; or no input ffmpeg could read, and its own last line says why.
    if (error != nullptr)
      *error = at != std::string::npos ? "ffmpeg states no length" : ffmpeg_failure(run, time_limit, {file});
    return std::nullopt;
  }
  return *length;
}

}  // namespace songcrate

#include "acquire/audio_pass.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <system_error>
#include <mutex>
#include <thread>

#include "acquire/record_fields.h"
#include "acquire/batch_walk.h"
#include "acquire/metadata_pass.h"
#include "acquire/song_ledger.h"
#include "acquire/song_names.h"
#include "acquire/song_feed.h"
#include "acquire/sponsor_block.h"
#include "audio/loudness.h"
#include "audio/subwoofer.h"
#include "common/files.h"
#include "common/held_output.h"
#include "common/work_pool.h"
#include "common/console.h"
#include "base/tool_messages.h"
#include "base/types.h"
#include "base/text.h"
#include "pack/song_files.h"
#include "platform/file_tree.h"
#include "platform/long_path.h"
#include "tools/extractor.h"
#include "tools/ffmpeg.h"

namespace songcrate {
namespace {

using nlohmann::json;

// Song names are cut to this many characters on their console line.
constexpr std::size_t song_line_name_cut = 40;
// A failure's reason is cut to this many: a few words, not a log.
constexpr std::size_t song_line_reason_cut = 80;
constexpr std::string_view progress_pad = "                    ";             // 20 blanks
constexpr std::string_view final_pad = "                              ";       // 30 blanks

std::string position(const CurrentFile& current) {
  return "[" + std::to_string(current.idx) + "/" + std::to_string(current.total) + "]";
}

// A size from the progress record; zero when absent or not a number.
double size_field(const json& record, std::string_view key) {
  const json* field = record_field(record, key);
  if (field == nullptr || !field->is_number()) return 0;
  return field->get<double>();
}

// The percentage of received over total, cut toward zero; nothing when it cannot be shown as a number.
std::optional<std::string> whole_percentage(double received, double total) {
  double percent = std::trunc(received / total * 100);
  if (!std::isfinite(percent)) return std::nullopt;
  char buffer[400];
  std::snprintf(buffer, sizeof buffer, "%.0f", percent + 0.0);  // + 0.0 turns -0 into 0
  return std::string(buffer);
}

// A song's last line; a failed song's says why after its name, in a few words.
std::string final_line(const CurrentFile& current, std::string_view outcome, std::string_view name,
                       std::string_view reason = {}) {
  std::string why;
  if (!reason.empty()) why = ": " + console_text(first_code_points(reason, song_line_reason_cut));
  return "\r" + position(current) + " " + std::string(outcome) + " - " +
         console_text(first_code_points(name, song_line_name_cut)) + why + std::string(final_pad) + "\n";
}

void write_final_line(const Reporter& out, const CurrentFile& current, std::string_view outcome,
                      std::string_view name, std::string_view reason = {}) {
  write(out, final_line(current, outcome, name, reason));
  flush_output(out);
}

// What yt-dlp leaves while a download is under way, never a finished one.
bool is_partial_download(const std::filesystem::path& file) {
  const std::string name = path_utf8(file.filename());
  for (const char* end : {".part", ".ytdl", ".temp"}) {
    if (name.ends_with(end)) return true;
  }
  return name.find(".part-Frag") != std::string::npos;
}

// The name a video's download has until it becomes the song: song file names hold no full stop, so no
// title can produce it, and yt-dlp cannot mistake one song's file for another's as already downloaded (a
// video listed twice goes to a later run, after the first one's file was renamed).
std::string download_stem(const std::string& id) {
  return "download." + id;
}

// yt-dlp's name template for a download: the stem above and the extension.
constexpr const char* download_name_template = "download.%(id)s.%(ext)s";

// True for a regular file that is not a link: a link would put whatever it points at into the pack.
bool is_plain_file(const std::filesystem::path& file) {
  std::error_code ec;
  return std::filesystem::symlink_status(long_path(file), ec).type() == std::filesystem::file_type::regular;
}

// True for a regular file directly in `folder`: only what the pass itself downloaded is moved.
bool directly_in(const std::filesystem::path& file, const std::filesystem::path& folder) {
  std::error_code ec;
  if (!is_plain_file(file)) return false;
  return std::filesystem::equivalent(long_path(file.parent_path()), long_path(folder), ec) && !ec;
}

// The file after renaming `found` to `target`; `found` itself when the rename fails.
std::filesystem::path renamed_or_kept(const std::filesystem::path& found, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::rename(long_path(found), long_path(target), ec);
  return ec ? found : target;
}

// Removes what is left of an entry's download (the source, partial files, fragments) but a song that kept
// the download's name because it could not be renamed.
void remove_download_leftovers(const std::filesystem::path& music_dir, const std::string& id,
                               const std::set<std::filesystem::path>& settled) {
  for (const auto& leftover : files_named_after(music_dir, download_stem(id))) {
    if (settled.count(leftover) != 0) continue;
    std::error_code ec;
    std::filesystem::remove_all(long_path(leftover), ec);
  }
}

// Makes the song's MP3 from its download with `cuts` taken out and levelled as `level` says: a download that
// is an MP3 file already and that needs no cut and no more gain than the tolerance becomes the song as it is,
// as yt-dlp leaves one; any other is converted in one run within `time_limit`, from the `decoded` audio its
// measurement left (cuts already taken out) when there is some. False with the reason, and no song file left;
// `level` then holds the gain applied.
bool make_song_mp3(const std::filesystem::path& source, const std::string& codec, const std::filesystem::path& song,
                   const std::vector<MediaSpan>& cuts, SongLevel& level, std::chrono::milliseconds time_limit,
                   const std::filesystem::path& decoded, std::string* error) {
  std::error_code ec;
  if (ffmpeg_copies_mp3(codec, {cuts, level.gain_db}) && path_utf8(source.extension()) == ".mp3") {
    std::filesystem::rename(long_path(source), long_path(song), ec);
    if (!ec) {
      level.gain_db = 0;
      return true;
    }
  }
  return make_levelled_mp3(source, codec, song, cuts, level, error, time_limit, decoded);
}

// Where a download's decoded audio waits between its measurement and its conversion.
std::filesystem::path decoded_audio_of(const std::filesystem::path& source) {
  std::filesystem::path decoded = source;
  decoded += ".decoded.nut";
  return decoded;
}

// The song's length in seconds as its description gives it; nothing when it gives none.
std::optional<double> described_seconds(const json& record) {
  const json* duration = record_field(record, "duration");
  if (duration == nullptr || !duration->is_number()) return std::nullopt;
  return duration->get<double>();
}

// The line that says how many songs the pack keeps from an earlier one without levelling them; empty when
// it keeps none so, or when songs are not levelled at all.
std::string unlevelled_kept_line(const RunContext& context, const PlaylistRun& run) {
  if (!context.settings.loudness_target) return {};
  std::size_t count = 0;
  for (const Song& song : run.songs) {
    if (song.source == SongSource::kept && (!song.level || song.level->unlevelled == unlevelled_off)) ++count;
  }
  if (count == 0) return {};
  return "Kept " + std::to_string(count) + (count == 1 ? " song at its" : " songs at their") +
         " earlier loudness (not levelled)\n";
}

// What one song's conversion needs besides the song: where its files go, how long each ffmpeg run may take,
// the loudness it is levelled to (none: its own), and SponsorBlock's answers (null when not asked).
struct SongWork {
  const std::filesystem::path& music_dir;
  FfmpegTimeLimit ffmpeg;
  std::optional<double> loudness_target;
  SponsorQuestions* questions;
};

// The stretches of the song's download that SponsorBlock marks as not music and that pass judgement, once
// its answer is in; what came of it goes into the song's own fields. On the song's pool thread.
std::vector<CutSpan> sponsor_cut(const SongWork& work, Song& song, const std::filesystem::path& source) {
  if (work.questions == nullptr) return {};
  const SponsorAnswer answer = sponsor_answer(*work.questions, song.id);
  if (!answer.ok) {
    song.unasked = !answer.error.empty();
    return {};
  }
  if (answer.segments.empty()) return {};
  std::string error;
  // Reading the container's length does not grow with the song: the time any ffmpeg run may take to start.
  const std::optional<double> seconds = ffmpeg_media_seconds(source, &error, work.ffmpeg.floor);
  if (!seconds) {
    song.kept_whole = "the download's length could not be read (" + error + ")";
    return {};
  }
  SongCut cut = judge_segments(answer.segments, *seconds);
  song.kept_whole = cut.kept_whole;
  if (!cut.spans.empty()) song.cut = std::move(cut.segments);
  return cut.spans;
}

// Makes the song's MP3 at `song_path` from its download `source` (cut as SponsorBlock's judged answer says,
// levelled), then its bass track and amplitude file, and fills in what the song's own fields say of them; the
// download and its decoded audio go either way. False with the reason, and in `made` the files it leaves to
// remove. On the song's pool thread.
bool make_song_files(const SongWork& work, Song& song, const std::filesystem::path& source, const std::string& codec,
                     const std::filesystem::path& song_path, std::vector<std::filesystem::path>* made,
                     std::string* reason) {
  std::string error;
  std::vector<MediaSpan> cuts;
  for (const CutSpan& span : sponsor_cut(work, song, source)) cuts.push_back({span.start, span.end});
  // The measurement decodes the whole download as the conversion does, so it has the conversion's limit.
  const auto limit_of_download = ffmpeg_time_limit(work.ffmpeg, described_seconds(song.record));
  // Measured on what the cuts leave of the download, before its MP3 is made: the gain goes into that one
  // conversion, which reads the audio the measurement decoded, cuts taken out, rather than decoding the
  // download again.
  const auto decoded = decoded_audio_of(source);
  SongLevel level = measure_song_level(source, cuts, work.loudness_target, limit_of_download, decoded);
  bool converted = make_song_mp3(source, codec, song_path, cuts, level, limit_of_download, decoded, &error);
  if (converted && !is_plain_file(song_path)) {
    converted = false;
    error = "no MP3 file was written";
  }
  std::error_code ec;
  std::filesystem::remove(long_path(source), ec);
  std::filesystem::remove(long_path(decoded), ec);
  const auto bass = work.music_dir / utf8_path(bass_track_name(song.name));
  const auto data = work.music_dir / utf8_path(amplitude_name(song.name));
  const auto fail = [&](std::vector<std::filesystem::path> files, std::string why) {
    *made = std::move(files);
    *reason = std::move(why);
    return false;
  };
  if (!converted) return fail({song_path}, "MP3 conversion: " + error);
  song.level = level;
  // Headers and tags only, while the file is fresh in the system's cache.
  song.mp3 = read_mp3_info(song_path);
  const auto limit = ffmpeg_time_limit(
      work.ffmpeg, song.mp3.is_mp3 ? std::optional<double>(song.mp3.seconds) : described_seconds(song.record));
  // Both report failures by their result only; neither throws.
  if (!create_bass_track(song_path, bass, &error, limit)) return fail({song_path, bass}, "bass track: " + error);
  if (!generate_json_amplitude_data(song_path, data, &error, limit))
    return fail({song_path, bass, data}, "amplitude data: " + error);
  if (!is_plain_file(bass) || !is_plain_file(data))
    return fail({song_path, bass, data}, "its Subwoofer data was not written");
  song.audio_file = song_path;
  song.subwoofer_made = true;
  song.audio = SongStep::done;
  return true;
}

// The file yt-dlp left of video `id`'s download: the one it `reported` when that lies directly in the music
// folder, else one named after the download; never one an earlier song `settled`, nor a partial one. Nothing
// when there is none.
std::optional<std::filesystem::path> download_left(const std::filesystem::path& music_dir,
                                                   const std::optional<std::filesystem::path>& reported,
                                                   const std::string& id,
                                                   const std::set<std::filesystem::path>& settled) {
  std::optional<std::filesystem::path> taken;
  if (reported && directly_in(*reported, music_dir) && settled.count(music_dir / reported->filename()) == 0)
    taken = reported;
  if (!taken) {
    for (const auto& found : files_named_after(music_dir, download_stem(id))) {
      if (settled.count(found) == 0 && is_plain_file(found) && !is_partial_download(found)) taken = found;
    }
  }
  if (!taken || !is_plain_file(*taken)) return std::nullopt;
  return taken;
}

// Downloads the video of `record` alone with `format`, its progress on `current`'s line; the download's
// result, and its codec in `codec`. What its lines say of causes that fail every song goes into `signs`.
ExtractorResult download_alone(const ExtractorOptions& options, const nlohmann::json& record, const char* format,
                               const std::filesystem::path& music_dir, const Reporter& out,
                               const CurrentFile& current, WarnedRefusals& warned, RunSigns& signs,
                               std::string* codec) {
  ExtractorOptions alone = options;
  alone.format = format;
  alone.output_name = download_name_template;
  ExtractorResult result;
  BatchHandlers handlers;
  handlers.on_progress = [&](const std::string&, const json& progress) { progress_hook(out, current, progress); };
  handlers.on_file = [&](const std::string&, const std::filesystem::path& file, const std::string& reported) {
    result.file = file;
    *codec = reported;
  };
  const std::string id = non_empty_text(record, "id");
  handlers.on_warning = [&](const std::string&, const std::string& message) {
    note_warning(warned, id, message);
    note_run_sign(signs, message, false);
  };
  handlers.on_failure = [&](const std::string&, const std::string& message) {
    note_run_sign(signs, message, true);
    result.error = failure_message(warned, id, message);
  };
  const auto ran = extractor_download_records(alone, {&record}, music_dir / "retry.json", handlers);
  result.ok = result.error.empty() && result.file.has_value();
  if (result.error.empty() && !ran.ok) result.error = ran.error;
  return result;
}

// The shell of the pass around its ledger: it turns the extractor's lines, the covers pass's settling and the
// pool's ends into the ledger's events, and carries out what the ledger calls for (the downloads, the files,
// the jobs, the lines). The pass's console text goes into `held`, where a song handed to the pool has its
// line's place kept until its MP3 is made.
struct AudioWalk {
  const RunContext& context;
  PlaylistRun& run;
  const ExtractorOptions& options;  // the download options
  const std::filesystem::path& music_dir;
  const AudioPassLimits& limits;
  CurrentFile& current;
  WorkPool& pool;
  HeldOutput& held;
  SongFeed* feed;            // the covers pass working beside this one; null when none does
  const FinishSong& finish;  // each song's last step once its files are made
  SongLedger ledger;
  std::mutex ledger_lock{};  // held around the ledger's calls that the pool's threads also make (see SongLedger)
  std::set<std::filesystem::path> settled{};  // files earlier songs settled, which no lookup may take
  WarnedRefusals warned{};
  SponsorQuestions* questions = nullptr;       // SponsorBlock's answers; null when it is not asked

  // The run of the batch being downloaded.
  std::vector<std::size_t> batch{};
  BatchWalk turns{};
  struct Reported {
    std::filesystem::path file;
    std::string codec;
  };
  std::vector<std::optional<Reported>> reported{};  // per turn: the file yt-dlp reported

  Song& song_of(std::size_t turn) { return run.songs[batch[turn]]; }
  std::size_t index_of(const Song& song) const { return static_cast<std::size_t>(&song - run.songs.data()); }
  LedgerTime now() const { return limits.clock(); }

  void enter(const Song& song) {
    current.idx = static_cast<int>(song.position);
    current.name = song.shown;
  }

  // A refusal the covers pass met goes into the ledger before it decides what follows.
  void see_refusal() {
    const RefusalState refusal = refusal_of(feed, run);
    if (refusal.refusal != Refusal::none) ledger_refused(ledger, refusal.at, RefusedIn::covers_pass);
  }

  // Lines of the songs before `until` that this pass does not download: kept ones, and those that have
  // no description (unless YouTube's refusal came before them: those were never asked for).
  void show_up_to(std::size_t until) {
    see_refusal();
    for (const LedgerLine& line : ledger_lines_up_to(ledger, until)) {
      const Song& song = run.songs[line.index];
      enter(song);
      if (line.kept) {
        write_final_line(context.out, current, "KEPT", song.name);
      } else {
        // The covers pass's reason, when yt-dlp or the listing gave one.
        write_final_line(context.out, current, "ERROR", current.name,
                         song.unavailable.empty() ? "it could not be described" : song.unavailable);
      }
    }
    if (until < run.songs.size()) enter(run.songs[until]);
  }

  // The song's MP3 and Subwoofer data (see make_song_files), its line and its last step, on a pool thread.
  // A song is in the pack with all three files or not at all: the script names every one.
  void make_song(Song& song, const std::filesystem::path& source, const std::string& codec,
                 const std::filesystem::path& song_path, std::size_t place, const CurrentFile& line) {
    std::vector<std::filesystem::path> made;
    std::string reason;
    const SongWork work{music_dir, limits.ffmpeg, context.settings.loudness_target, questions};
    if (!make_song_files(work, song, source, codec, song_path, &made, &reason))
      return not_made(song, made, place, line, reason);
    fill_place(held, place, final_line(line, "OK", song.name));
    // Its line is shown: a last step that fails leaves the song as it is, its files loose in the folder.
    try {
      if (finish) finish(song);
    } catch (...) {
    }
  }

  // The song failed on a pool thread for `reason`: what it made goes, and its line says why. A full disk is
  // said once, in the line of the first song that met it (see ledger_no_space_in_conversion). The pass then
  // asks for nothing more (see halted).
  void not_made(Song& song, const std::vector<std::filesystem::path>& made, std::size_t place, const CurrentFile& line,
                const std::string& reason) {
    std::error_code ec;
    for (const auto& file : made) std::filesystem::remove(long_path(file), ec);
    song.audio = SongStep::failed;
    song.cut.clear();
    if (!reports_no_space(reason)) return fill_place(held, place, final_line(line, "ERROR", line.name, reason));
    // The line says the disk is full; the disk-full line after the first one's says which disk.
    const std::string text = final_line(line, "ERROR", line.name, song_reason(reason));
    const std::lock_guard<std::mutex> hold(ledger_lock);
    const NoSpaceFill fill = ledger_no_space_in_conversion(ledger, index_of(song), place);
    if (fill.empty_place) fill_place(held, *fill.empty_place, "");
    switch (fill.own) {
      case NoSpaceFill::Own::none:
        return fill_place(held, place, "");
      case NoSpaceFill::Own::plain:
        return fill_place(held, place, text);
      case NoSpaceFill::Own::with_cause:
        return fill_place(held, place, text + no_space_line() + "\n");
    }
  }

  // Takes the turn's download for its song and hands it to the pool, which makes the MP3 and writes the
  // line in its place; the line is an ERROR at once when no download can be taken.
  void settle(Song& song, const std::optional<Reported>& reported) {
    const std::optional<std::filesystem::path> taken =
        download_left(music_dir, reported ? std::optional(reported->file) : std::nullopt, song.id, settled);
    if (!taken) return failed(song, "yt-dlp left no file of it in the music folder");
    const std::string codec = reported ? reported->codec : std::string();
    // A name of its own while it waits for the pool, so that the next download of the same video (one
    // listed twice) starts afresh instead of taking this file as already there.
    const std::size_t index = index_of(song);
    const std::filesystem::path source = renamed_or_kept(
        *taken, music_dir / utf8_path("source." + std::to_string(index) + path_utf8(taken->extension())));
    const auto song_path = music_dir / utf8_path(song_audio_name(song.name));
    settled.insert({source, song_path, music_dir / utf8_path(bass_track_name(song.name)),
                    music_dir / utf8_path(amplitude_name(song.name))});
    ledger_handed(ledger, index);
    const std::size_t place = reserve_place(held);
    const CurrentFile line = current;
    // A job that throws fails its song with the reason, so that its place is filled and the console goes on.
    submit_work(
        pool, [this, &song, source, codec, song_path, place, line] { make_song(song, source, codec, song_path, place, line); },
        [this, &song, source, song_path, place, line](const std::string& reason) {
          not_made(song,
                   {source, decoded_audio_of(source), song_path, music_dir / utf8_path(bass_track_name(song.name)),
                    music_dir / utf8_path(amplitude_name(song.name))},
                   place, line, reason);
        });
  }

  // The song's ERROR line; the console's current line names it.
  void failed(Song& song, std::string_view reason = {}) {
    write_final_line(context.out, current, "ERROR", current.name, reason);
    song.audio = SongStep::failed;
    ledger_ended(ledger, index_of(song));
  }

  std::string no_space_line() const {
    return "ERROR: No space left on the disk holding " + console_text(path_utf8(music_dir));
  }

  // Every later song would fail the same way: the cause is said once and nothing more is asked.
  void out_of_space(Song& song, const std::string& message) {
    const std::size_t index = index_of(song);
    bool first = false;
    {
      const std::lock_guard<std::mutex> hold(ledger_lock);
      first = ledger_no_space_in_download(ledger, index);
    }
    // A conversion that found the disk full has said so already, in the line of an earlier song.
    if (!first) {
      song.audio = SongStep::failed;
      halted();
      return;
    }
    failed(song, song_reason(message));
    note_stop(feed, run, index);
    print(context.out, no_space_line());
  }

  void refused(const Song& song, Refusal refusal, const std::string& message) {
    ledger_refused(ledger, index_of(song), RefusedIn::audio_pass);
    note_refusal(feed, run, refusal, index_of(song));
    feed_download_refused(feed, message);
  }

  // The one more try the ledger called for, alone: in the fallback format ("best" from its own record), or
  // described once more after its media address went stale (HTTP 403), once no other description runs.
  // YouTube's refusal stops all.
  void retry(Song& song, TurnCall call, const std::string& message) {
    std::string codec;
    ExtractorResult retried;
    if (call == TurnCall::other_format) {
      retried = download_alone(options, song.record, fallback_format, music_dir, context.out, current, warned,
                               run.downloaded_signs, &codec);
    } else {
      wait_over(feed);
      see_refusal();
      if (ledger.refused_at) return failed(song, song_reason(message));
      ExtractorOptions describe;
      describe.ignore_errors = false;
      describe.silence_limit = options.silence_limit;
      const ExtractorResult fresh = extractor_describe(describe, song.address);
      if (!fresh.ok) {
        note_run_sign(run.downloaded_signs, fresh.error, true);
        if (fresh.refusal != Refusal::none) refused(song, fresh.refusal, fresh.error);
        return failed(song, song_reason(fresh.error));
      }
      song.record = fresh.record;
      retried = download_alone(options, song.record, options.format.c_str(), music_dir, context.out, current, warned,
                               run.downloaded_signs, &codec);
    }
    if (const Refusal refusal = refusal_in(retried.error); refusal != Refusal::none) {
      refused(song, refusal, retried.error);
      return failed(song, song_reason(retried.error));
    }
    if (!retried.ok) return failed(song, song_reason(retried.error.empty() ? message : retried.error));
    settle(song, Reported{*retried.file, codec});
  }

  // Carries out what the end of the turn calls for.
  void close(std::size_t turn, TurnEnd end, const std::string& message) {
    Song& song = song_of(turn);
    const std::size_t index = batch[turn];
    enter(song);
    try {
      const bool crawled = ledger.crawled && *ledger.crawled == turn;
      switch (const TurnCall call = ledger_turn_ended(ledger, index, end, crawled, message)) {
        case TurnCall::unasked:
          song.audio = SongStep::failed;
          ledger_ended(ledger, index);
          break;
        case TurnCall::settle:
          settle(song, reported[turn]);
          break;
        case TurnCall::too_slow:
          failed(song, "the download was too slow");
          break;
        case TurnCall::said_nothing:
          failed(song, "yt-dlp said nothing of it");
          break;
        case TurnCall::refused:
          note_refusal(feed, run, refusal_in(message), index);
          feed_download_refused(feed, message);
          failed(song, song_reason(message));
          break;
        case TurnCall::no_space:
          out_of_space(song, message);
          break;
        case TurnCall::other_format:
        case TurnCall::describe_again:
          retry(song, call, message);
          break;
        case TurnCall::failed:
          failed(song, song_reason(message));
          break;
      }
    } catch (const std::exception& e) {
      if (ledger.marks[index] != LedgerMark::handed && ledger.marks[index] != LedgerMark::ended)
        failed(song, e.what());
    }
    remove_download_leftovers(music_dir, song.id, settled);
    ledger_turn_closed(ledger, index);
    if (ledger.stop) return;
    if (turn + 1 < batch.size()) show_up_to(batch[turn + 1]);
  }

  // Whether the pass must end its extractor run: YouTube refused, or the disk is full (found here or by a
  // conversion).
  bool halted() {
    std::optional<std::size_t> newly;
    bool halt = false;
    {
      const std::lock_guard<std::mutex> hold(ledger_lock);
      halt = ledger_halted(ledger, &newly);
    }
    if (newly) note_stop(feed, run, *newly);
    return halt;
  }

  // Whether the run's current turn is song `id`'s, and the pass has not stopped: once it has, what the run
  // had already written about the next song is not shown (that song is no longer asked for, and the console
  // still names the song that stopped the pass).
  bool current_turn_is(const std::string& id) {
    return !ledger.stop && turns.next < turns.count && song_of(turns.next).id == id;
  }

  void on_progress(const std::string& id, const json& record) {
    if (!current_turn_is(id)) return;
    progress_hook(context.out, current, record);
    const json* status = record_field(record, "status");
    const bool finished = status != nullptr && status->is_string() && status->get<std::string>() == "finished";
    ledger_progress(ledger, size_field(record, "downloaded_bytes"), finished, now());
    crawling();
  }

  // A download that keeps reporting while hardly moving never goes silent, and one that hardly starts
  // reports nothing; either is abandoned (see ledger_crawling). Asked at every report and while the run is
  // silent.
  bool crawling() {
    return turns.next < turns.count ? ledger_crawling(ledger, turns.next, now()) : ledger.crawled.has_value();
  }

  // Downloads `songs` (indices into the run) in one extractor run; gives how many of them it got to: songs
  // left when it was stopped for a crawling download go on in the next run.
  std::size_t download(const std::vector<std::size_t>& songs) {
    batch = songs;
    std::vector<const json*> records;
    for (std::size_t k = 0; k < batch.size(); ++k) records.push_back(&song_of(k).record);
    reported.assign(batch.size(), std::nullopt);
    turns = BatchWalk{batch.size(), 0, [this](std::size_t turn, TurnEnd end, const std::string& message) {
                        close(turn, end, message);
                      }};
    ledger_run_started(ledger);
    show_up_to(batch.front());

    BatchHandlers handlers;
    // The current song's download starts now: its first window opens here, not with its first report, which
    // a download served slowly enough does not give for minutes.
    handlers.on_start = [&](const std::string& id) {
      if (current_turn_is(id)) ledger_download_began(ledger, now());
    };
    handlers.on_progress = [&](const std::string& id, const json& record) { on_progress(id, record); };
    handlers.on_file = [&](const std::string& id, const std::filesystem::path& file, const std::string& codec) {
      if (auto k = walk_find(turns, [&](std::size_t turn) { return song_of(turn).id == id; }))
        reported[*k] = Reported{file, codec};
    };
    handlers.on_done = [&](const std::string& id) {
      if (auto k = walk_find(turns, [&](std::size_t turn) { return song_of(turn).id == id; })) walk_answered(turns, *k);
    };
    // A line that names no video is about the current one.
    const auto video_of = [&](const std::string& id) {
      return id.empty() && turns.next < turns.count ? song_of(turns.next).id : id;
    };
    handlers.on_warning = [&](const std::string& id, const std::string& message) {
      note_warning(warned, video_of(id), message);
      note_run_sign(run.downloaded_signs, message, false);
    };
    handlers.on_failure = [&](const std::string& id, const std::string& message) {
      note_run_sign(run.downloaded_signs, message, true);
      walk_failed(turns, walk_find(turns, [&](std::size_t turn) { return !id.empty() && song_of(turn).id == id; }),
                  failure_message(warned, video_of(id), message));
    };
    handlers.stop = [&] {
      const bool crawl = crawling();
      return halted() || crawl;
    };
    ExtractorOptions batch_options = options;
    batch_options.output_name = download_name_template;
    const auto ran = extractor_download_records(batch_options, records, music_dir / "songs.json", handlers);
    if (ledger.crawled) {
      // Turns before the crawling one are closed; it fails (unless it finished after all while the run was
      // being stopped), and the rest go on in a new run.
      if (*ledger.crawled >= turns.next) walk_failed(turns, *ledger.crawled, "");
      return turns.next;
    }
    walk_ended(turns, ran.ok ? std::string() : ran.error);
    return batch.size();
  }

  // Downloads the songs in playlist order as the covers pass settles them, each run when the ledger says
  // it is due.
  void run_all() {
    const std::size_t count = run.songs.size();
    while (!halted()) {
      const std::vector<std::size_t> due = ledger_run_due(ledger, now());
      if (!due.empty()) {
        ledger_run_ended(ledger, download(due));
        continue;
      }
      if (ledger_describing_ended(ledger)) break;
      // The feed waits on the system's clock: the pass's own clock gives how long.
      std::optional<std::chrono::steady_clock::time_point> until;
      if (const auto wake = ledger_wake_at(ledger)) until = std::chrono::steady_clock::now() + (*wake - now());
      const std::size_t settled_now = wait_settled(feed, ledger.considered, count, until);
      see_refusal();
      const LedgerTime at = now();
      for (std::size_t i = ledger.considered; i < settled_now; ++i) {
        const Song& song = run.songs[i];
        const Settled how = song.source == SongSource::kept ? Settled::kept
                            : song.record.is_null()         ? Settled::undescribed
                                                            : Settled::described;
        ledger_settled(ledger, i, how, at);
      }
    }
    show_up_to(count);
  }
};

// The line that ends a pass the disk filling up has stopped at song `full_at`: how many songs were not
// fetched from there on, in the words of YouTube's refusal's line.
std::string no_space_stop_line(const PlaylistRun& run, std::size_t full_at) {
  std::size_t missing = 0;
  for (std::size_t i = full_at; i < run.songs.size(); ++i) {
    const Song& song = run.songs[i];
    if (song.source != SongSource::kept && !(song.audio == SongStep::done && song.subwoofer_made)) ++missing;
  }
  return "STOPPED: The disk is full. " + std::to_string(missing) +
         " songs were not fetched; free some space and run again with the same name to add them.";
}

}  // namespace

std::vector<std::string> sponsor_block_lines(const PlaylistRun& run, SponsorQuestions& questions) {
  std::size_t cut = 0;
  std::size_t unasked = 0;
  for (const Song& song : run.songs) {
    if (song.source != SongSource::fetched || song.audio != SongStep::done) continue;
    if (!song.cut.empty()) ++cut;
    if (song.unasked) ++unasked;
  }
  std::vector<std::string> lines;
  if (cut != 0)
    lines.push_back("Cut non-music parts from " + std::to_string(cut) + (cut == 1 ? " song" : " songs") +
                    " (SponsorBlock)");
  const std::string failure = sponsor_failure(questions);
  if (unasked != 0 && !failure.empty())
    lines.push_back("WARNING: SponsorBlock failed (" + console_text(failure) + "); " + std::to_string(unasked) +
                    (unasked == 1 ? " song was" : " songs were") + " not checked for non-music parts");
  return lines;
}

void progress_hook(const Reporter& out, const CurrentFile& current, const json& record) {
  const json* status = record_field(record, "status");
  if (status == nullptr || !status->is_string() || status->get<std::string>() != "downloading") return;

  double total = size_field(record, "total_bytes");
  if (total == 0) total = size_field(record, "total_bytes_estimate");
  std::optional<std::string> percentage;
  if (total != 0) {
    auto whole = whole_percentage(size_field(record, "downloaded_bytes"), total);
    if (whole) percentage = *whole + "%";
  }
  if (!percentage) percentage = trim(text_field(record, "_percent_str", "0%").value_or("0%"));

  write(out, "\r" + position(current) + " " + *percentage + " - " +
                 console_text(first_code_points(current.name, song_line_name_cut)) + std::string(progress_pad));
  flush_output(out);
}

LedgerLimits ledger_limits(const AudioPassLimits& limits) {
  return {limits.songs_per_start, limits.start_wait, limits.crawl_window, static_cast<double>(limits.crawl_bytes)};
}

std::vector<std::filesystem::path> files_named_after(const std::filesystem::path& folder, std::string_view stem) {
  std::vector<std::filesystem::path> found;
  std::string prefix = std::string(stem) + ".";
  for (const auto& entry : names_in(folder).value_or(std::vector<std::filesystem::path>{})) {
    if (path_utf8(entry).compare(0, prefix.size(), prefix) == 0) found.push_back(folder / entry);
  }
  return found;
}

void download_songs(const RunContext& context, PlaylistRun& run, const std::filesystem::path& music_dir,
                    const AudioPassLimits& limits, const FinishSong& finish, SongFeed* feed, HeldOutput& held,
                    SponsorQuestions* questions) {
  const Reporter out = held_reporter(held);
  print(out, "\nDownloading music files...\n");
  CurrentFile current;
  current.total = static_cast<int>(run.songs.size());
  ExtractorOptions options;
  options.format = audio_format_preference;
  options.output_folder = music_dir;
  options.quiet = true;
  options.ignore_errors = true;
  options.silence_limit = context.settings.extractor_silence_limit;
  // On its own, the pass follows a covers pass that has said its refusal line already.
  const Refusal before = feed == nullptr ? run.refusal : Refusal::none;
  std::optional<std::size_t> full_at;  // the first song that found the disk full
  {
    // The conversions and the Subwoofer data of earlier songs run beside the next download, one job per
    // core.
    WorkPool pool(threads_for_cores());
    const RunContext walk_context{context.settings, out};
    std::vector<std::string> ids;
    std::vector<bool> kept;
    for (const Song& song : run.songs) {
      ids.push_back(song.id);
      kept.push_back(song.source == SongSource::kept);
    }
    AudioWalk walk{walk_context, run,  options, music_dir, limits, current,
                   pool,         held, feed,    finish,    make_ledger(std::move(ids), kept, ledger_limits(limits))};
    walk.questions = questions;
    const WorkFinishedAtExit jobs_end_first{pool};
    try {
      walk.run_all();
    } catch (const std::exception& e) {
      print(out, "\nERROR: " + console_text(e.what()));
    }
    // Every song's files are made before the pass reports its end.
    finish_work(pool);
    const std::lock_guard<std::mutex> hold(walk.ledger_lock);
    full_at = walk.ledger.full_at;
  }
  // The refusal's line is said once: by the covers pass when it came before that pass ended.
  wait_over(feed);
  const bool said = feed != nullptr ? stop_line_said(feed) : before != Refusal::none;
  // A STOPPED line starts a line of its own, also after a song's progress that got no line.
  const auto stop_line = [&](const std::string& line) {
    if (!held_at_line_start(held)) write(out, "\n");
    print(out, line);
  };
  if (!said && refusal_of(feed, run).refusal != Refusal::none) stop_line(refusal_stop_line(run));
  // A refusal that came first has counted the songs not fetched.
  if (full_at && refusal_of(feed, run).refusal == Refusal::none) stop_line(no_space_stop_line(run, *full_at));
  const std::vector<std::string> sponsor_lines = questions != nullptr ? sponsor_block_lines(run, *questions)
                                                                       : std::vector<std::string>{};
  if (sponsor_lines.empty()) {
    print(out, "\nMusic download complete\n");
  } else {
    // Said once for the run, in the pass's closing block: the songs' own lines stay as they always are.
    print(out, "\nMusic download complete");
    for (const std::string& line : sponsor_lines) print(out, line);
    print(out, "");
  }
  const std::string unlevelled = unlevelled_kept_line(context, run);
  if (!unlevelled.empty()) print(out, unlevelled);
}

bool download_playlist_music(const RunContext& context, PlaylistRun& run, const std::filesystem::path& music_dir,
                             const AudioPassLimits& limits, const FinishSong& finish) {
  HeldOutput held;
  SponsorQuestions questions(context.settings);
  std::thread downloader([&] {
    try {
      download_songs(context, run, music_dir, limits, finish, nullptr, held, &questions);
    } catch (const std::exception&) {
      // The songs' own outcomes stand.
    }
    close_held(held);
  });
  show_held(held, context.out);
  downloader.join();
  return true;
}

}  // namespace songcrate

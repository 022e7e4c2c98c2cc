#include "acquire/audio_pass.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <system_error>

#include "acquire/record_fields.h"
#include "acquire/song_names.h"
#include "audio/subwoofer_worker.h"
#include "common/console.h"
#include "common/settings.h"
#include "common/types.h"
#include "common/text.h"
#include "platform/long_path.h"
#include "tools/extractor.h"

namespace songcrate {
namespace {

using nlohmann::json;

// Song names are cut to this many characters on their console line.
constexpr std::size_t song_line_name_cut = 40;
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

void write_final_line(const CurrentFile& current, std::string_view outcome, std::string_view name) {
  write("\r" + position(current) + " " + std::string(outcome) + " - " + console_text(first_code_points(name, song_line_name_cut)) +
        std::string(final_pad) + "\n");
  flush_output();
}

bool pass_failed(const std::string& message) {
  print("\nERROR: " + console_text(message));
  print("\nNote: MP3 conversion requires ffmpeg");
  return false;
}

bool is_mp3_name(const std::filesystem::path& file) {
  return path_utf8(file.filename()).ends_with(".mp3");
}

// The name a video's download has until it becomes the song: song file names hold no full stop, so no
// title can produce it, and yt-dlp cannot mistake one song's file for another's as already downloaded (a
// video listed twice goes to a later run, after the first one's file was renamed).
std::string download_stem(const std::string& id) {
  return "download." + id;
}

// True for a regular file directly in `folder`: only what the pass itself downloaded is moved.
bool directly_in(const std::filesystem::path& file, const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(long_path(file), ec)) return false;
  return std::filesystem::equivalent(long_path(file.parent_path()), long_path(folder), ec) && !ec;
}

// The song file after renaming `found` to `target`; `found` itself when the rename fails.
std::filesystem::path take_as_song(const std::filesystem::path& found, const std::filesystem::path& target) {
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

// One playlist entry, in playlist order.
struct SongTurn {
  std::size_t idx = 0;
  std::string id;     // empty: the entry has none, and its line is an ERROR
  std::string title;  // the entry title the lookup uses
  std::string shown;  // the name on its progress and ERROR lines
  std::string clean;  // its song file name
  std::optional<std::filesystem::path> file;  // the file the extractor reported for it
};

// Walks the turns in order while one extractor run downloads their videos: a turn is current from the end
// of the one before until its video is done or failed, and its final line is then written at once.
struct AudioWalk {
  std::vector<SongTurn>& turns;
  const ExtractorOptions& options;  // the download options, with the progress hook bound to `current`
  const std::filesystem::path& music_dir;
  CurrentFile& current;
  SubwooferWorker& worker;
  std::set<std::filesystem::path> settled{};  // files earlier songs settled, which no lookup may take
  std::size_t next = 0;                        // the current turn
  std::size_t run_end = 0;                     // turns before this one are in the running batch

  void open_next() {
    while (next < turns.size() && turns[next].id.empty()) {
      enter(turns[next]);
      write_final_line(current, "ERROR", current.name);
      ++next;
    }
    if (next < turns.size()) enter(turns[next]);
  }

  void enter(const SongTurn& turn) {
    current.idx = static_cast<int>(turn.idx);
    current.name = turn.shown;
  }

  // Takes the current turn's file as its song under its song file name, writes its OK line and hands the
  // song to the worker.
  void settle(const std::optional<std::filesystem::path>& reported) {
    const SongTurn& turn = turns[next];
    const auto song_path = music_dir / utf8_path(turn.clean + ".mp3");
    std::optional<std::filesystem::path> song;
    if (reported && is_mp3_name(*reported) && directly_in(*reported, music_dir) &&
        settled.count(music_dir / reported->filename()) == 0)
      song = take_as_song(*reported, song_path);
    if (!song) {
      for (const auto& found : files_named_after(music_dir, turn.title)) {
        if (is_mp3_name(found) && settled.count(found) == 0) song = take_as_song(found, song_path);
      }
    }
    write_final_line(current, "OK", turn.clean);
    std::error_code ec;
    if (song && std::filesystem::exists(long_path(*song), ec)) {
      SubwooferJob job{*song, music_dir / utf8_path(turn.clean + "_bass.mp3"),
                       music_dir / utf8_path(turn.clean + "_data.json")};
      settled.insert({job.song, job.bass_track, job.data_file});
      submit_subwoofer_job(worker, std::move(job));
    }
  }

  void close(bool fetched, const std::optional<std::filesystem::path>& reported) {
    try {
      if (fetched) settle(reported);
    } catch (const std::exception&) {
      fetched = false;
    }
    if (!fetched) write_final_line(current, "ERROR", current.name);
    remove_download_leftovers(music_dir, turns[next].id, settled);
    ++next;
    open_next();
  }

  // The current video failed; only a format the video does not offer earns it one more try, alone, with
  // the "best" format.
  void fail(const std::string& message) {
    if (message.find("Requested format is not available") == std::string::npos) return close(false, std::nullopt);
    ExtractorOptions fallback = options;
    fallback.format = fallback_format;
    fallback.output_name = download_stem(turns[next].id) + ".%(ext)s";
    const auto retried = extractor_download(fallback, std::string(video_page_base) + turns[next].id);
    close(retried.ok, retried.file);
  }

  std::optional<std::size_t> find_turn(const std::string& id) const {
    for (std::size_t k = next; k < run_end; ++k) {
      if (!turns[k].id.empty() && turns[k].id == id) return k;
    }
    return std::nullopt;
  }

  void on_progress(const std::string& id, const json& record) {
    if (next < run_end && turns[next].id == id) progress_hook(current, record);
  }

  void on_file(const std::string& id, const std::filesystem::path& file) {
    if (auto k = find_turn(id)) turns[*k].file = file;
  }

  void on_done(const std::string& id) {
    auto k = find_turn(id);
    if (!k) return;
    // Videos before it that ended without a word did not finish.
    while (next < *k) close(false, std::nullopt);
    close(true, turns[next].file);
  }

  void on_failure(const std::string& id, const std::string& message) {
    auto k = find_turn(id);
    const std::size_t failed = k ? *k : next;
    if (failed >= run_end) return;
    while (next < failed) close(false, std::nullopt);
    fail(message);
  }

  // Runs the extractor once over the current turn and those after it, up to a video listed twice.
  void run_batch() {
    std::set<std::string> ids;
    std::vector<std::string> addresses;
    run_end = next;
    while (run_end < turns.size()) {
      const std::string& id = turns[run_end].id;
      if (!id.empty()) {
        if (!ids.insert(id).second) break;
        addresses.push_back(std::string(video_page_base) + id);
      }
      ++run_end;
    }
    BatchHandlers handlers;
    handlers.on_progress = [&](const std::string& id, const json& record) { on_progress(id, record); };
    handlers.on_file = [&](const std::string& id, const std::filesystem::path& file) { on_file(id, file); };
    handlers.on_done = [&](const std::string& id) { on_done(id); };
    handlers.on_failure = [&](const std::string& id, const std::string& message) { on_failure(id, message); };
    ExtractorOptions batch = options;
    batch.output_name = "download.%(id)s.%(ext)s";
    const auto run = extractor_download_each(batch, addresses, music_dir / "addresses.txt", handlers);
    // What the run left unsaid: a clean end means each remaining video went through, as a single download
    // does; otherwise they share the run's failure.
    while (next < run_end) {
      if (run.ok) {
        close(true, turns[next].file);
      } else {
        fail(run.error);
      }
    }
  }
};

bool run_pass(const std::string& url, const std::filesystem::path& music_dir) {
  CurrentFile current;
  ExtractorOptions options;
  options.format = audio_format_preference;
  options.output_folder = music_dir;
  options.extract_mp3 = true;
  options.quiet = true;
  options.no_warnings = true;
  options.ignore_errors = true;
  options.flat_listing = false;
  options.progress_hooks = {[&current](const json& record) { progress_hook(current, record); }};

  ExtractorOptions listing = options;
  listing.flat_listing = true;
  listing.progress_hooks.clear();
  auto playlist = extractor_describe(listing, url);
  if (!playlist.ok) return pass_failed(playlist.error);
  if (!playlist.record.is_object()) return pass_failed("Could not read the playlist at " + url);

  const json* listed = record_field(playlist.record, "entries");
  const json no_entries = json::array();
  if (listed != nullptr && !listed->is_null() && !listed->is_array()) {
    return pass_failed("The playlist's entries are not a list");
  }
  const json& entries = (listed != nullptr && listed->is_array()) ? *listed : no_entries;
  current.total = static_cast<int>(entries.size());
  const std::vector<std::string> names = song_file_names(entries);

  // Songs up to the first entry whose title cannot be read; the pass fails when its turn comes.
  std::vector<SongTurn> turns;
  std::optional<std::size_t> unreadable;
  for (std::size_t idx = 1; idx <= entries.size() && !unreadable; ++idx) {
    const json& entry = entries[idx - 1];
    auto name = text_field(entry, "title", std::string(unknown_name));
    auto title = text_field(entry, "title", std::string(untitled_song_prefix) + std::to_string(idx));
    if (!entry.is_object() || !name || !title) {
      unreadable = idx;
      break;
    }
    const json* id = record_field(entry, "id");
    turns.push_back({idx, id != nullptr && id->is_string() ? id->get<std::string>() : std::string(), *title, *name,
                     names[idx - 1], std::nullopt});
  }

  {
    SubwooferWorker worker;
    AudioWalk walk{turns, options, music_dir, current, worker};
    walk.open_next();
    while (walk.next < turns.size()) walk.run_batch();
    // Every song's Subwoofer data is made before the pass reports its end.
    finish_subwoofer_jobs(worker);
  }
  if (unreadable) return pass_failed("Playlist entry " + std::to_string(*unreadable) + " has no readable title");

  print("\nMusic download complete\n");
  return true;
}

}  // namespace

void progress_hook(const CurrentFile& current, const json& record) {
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

  write("\r" + position(current) + " " + *percentage + " - " +
        console_text(first_code_points(current.name, song_line_name_cut)) + std::string(progress_pad));
  flush_output();
}

std::vector<std::filesystem::path> files_named_after(const std::filesystem::path& folder, std::string_view stem) {
  std::vector<std::filesystem::path> found;
  std::string prefix = std::string(stem) + ".";
  std::error_code ec;
  std::filesystem::directory_iterator it(long_path(folder), ec);
  if (ec) return found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = path_utf8(it->path().filename());
    if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(folder / it->path().filename());
  }
  return found;
}

bool download_playlist_music(const std::string& url, const std::filesystem::path& music_dir) {
  print("\nDownloading music files...\n");
  try {
    return run_pass(url, music_dir);
  } catch (const std::exception& e) {
    return pass_failed(e.what());
  }
}

}  // namespace songcrate

#include "acquire/audio_pass.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <system_error>

#include "acquire/record_fields.h"
#include "acquire/song_names.h"
#include "audio/subwoofer.h"
#include "common/console.h"
#include "common/settings.h"
#include "common/text.h"
#include "tools/extractor.h"

namespace songcrate {

CurrentFile current_file;

namespace {

using nlohmann::json;

constexpr std::string_view progress_pad = "                    ";             // 20 blanks
constexpr std::string_view final_pad = "                              ";       // 30 blanks

std::string position() {
  return "[" + std::to_string(current_file.idx) + "/" + std::to_string(current_file.total) + "]";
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

void write_final_line(std::string_view outcome, std::string_view name) {
  write("\r" + position() + " " + std::string(outcome) + " - " + console_text(first_code_points(name, 40)) +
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

// The name an entry's download has until it becomes the song: song file names hold no full stop, so no
// title can produce it, and yt-dlp cannot mistake one song's file for another's as already downloaded.
std::string download_stem(std::size_t idx) {
  return "download." + std::to_string(idx);
}

// True for a regular file directly in `folder`: only what the pass itself downloaded is moved.
bool directly_in(const std::filesystem::path& file, const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return false;
  return std::filesystem::equivalent(file.parent_path(), folder, ec) && !ec;
}

// The song file after renaming `found` to `target`; `found` itself when the rename fails.
std::filesystem::path take_as_song(const std::filesystem::path& found, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::rename(found, target, ec);
  return ec ? found : target;
}

// Removes what is left of an entry's download (the source, partial files, fragments) but a song that kept
// the download's name because it could not be renamed.
void remove_download_leftovers(const std::filesystem::path& music_dir, std::size_t idx,
                               const std::set<std::filesystem::path>& settled) {
  for (const auto& leftover : files_named_after(music_dir, download_stem(idx))) {
    if (settled.count(leftover) != 0) continue;
    std::error_code ec;
    std::filesystem::remove_all(leftover, ec);
  }
}

// Downloads one entry and settles its files under `clean`; false when the song failed. `settled` holds the
// files earlier songs settled, which the title lookup must not take.
bool fetch_song(const json& entry, std::size_t idx, const std::string& clean, const ExtractorOptions& options,
                const std::filesystem::path& music_dir, std::set<std::filesystem::path>& settled) {
  const json* id = record_field(entry, "id");
  if (id == nullptr || !id->is_string()) return false;
  std::string address = std::string(video_page_base) + id->get<std::string>();

  ExtractorOptions own = options;
  own.output_name = download_stem(idx) + ".%(ext)s";
  auto result = extractor_download(own, address);
  if (!result.ok) {
    if (result.error.find("Requested format is not available") == std::string::npos) return false;
    ExtractorOptions fallback = own;
    fallback.format = "best";
    result = extractor_download(fallback, address);
    if (!result.ok) return false;
  }

  auto entry_title = text_field(entry, "title", "song_" + std::to_string(idx));
  if (!entry_title) return false;
  auto song_path = music_dir / utf8_path(clean + ".mp3");

  std::optional<std::filesystem::path> song;
  if (result.file && is_mp3_name(*result.file) && directly_in(*result.file, music_dir) &&
      settled.count(music_dir / result.file->filename()) == 0)
    song = take_as_song(*result.file, song_path);
  if (!song) {
    for (const auto& found : files_named_after(music_dir, *entry_title)) {
      if (is_mp3_name(found) && settled.count(found) == 0) song = take_as_song(found, song_path);
    }
  }

  std::error_code ec;
  if (song && std::filesystem::exists(*song, ec)) {
    auto bass_path = music_dir / utf8_path(clean + "_bass.mp3");
    auto data_path = music_dir / utf8_path(clean + "_data.json");
    create_bass_track(*song, bass_path);
    generate_json_amplitude_data(*song, data_path);
    settled.insert({*song, bass_path, data_path});
  }
  write_final_line("OK", clean);
  return true;
}

bool run_pass(const std::string& url, const std::filesystem::path& music_dir) {
  ExtractorOptions options;
  options.format = audio_format_preference;
  options.output_folder = music_dir;
  options.extract_mp3 = true;
  options.quiet = true;
  options.no_warnings = true;
  options.ignore_errors = true;
  options.flat_listing = false;
  options.progress_hooks = {progress_hook};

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
  current_file.total = static_cast<int>(entries.size());
  const std::vector<std::string> names = song_file_names(entries);
  std::set<std::filesystem::path> settled;

  for (std::size_t idx = 1; idx <= entries.size(); ++idx) {
    const json& entry = entries[idx - 1];
    auto name = text_field(entry, "title", "Unknown");
    if (!entry.is_object() || !name) {
      return pass_failed("Playlist entry " + std::to_string(idx) + " has no readable title");
    }
    current_file.idx = static_cast<int>(idx);
    current_file.name = *name;

    bool fetched = false;
    try {
      fetched = fetch_song(entry, idx, names[idx - 1], options, music_dir, settled);
    } catch (const std::exception&) {
      fetched = false;
    }
    remove_download_leftovers(music_dir, idx, settled);
    if (!fetched) write_final_line("ERROR", current_file.name);
  }

  print("\nMusic download complete\n");
  return true;
}

}  // namespace

void progress_hook(const json& record) {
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

  write("\r" + position() + " " + *percentage + " - " +
        console_text(first_code_points(current_file.name, 40)) + std::string(progress_pad));
  flush_output();
}

std::vector<std::filesystem::path> files_named_after(const std::filesystem::path& folder, std::string_view stem) {
  std::vector<std::filesystem::path> found;
  std::string prefix = std::string(stem) + ".";
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return found;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = path_utf8(it->path().filename());
    if (name.compare(0, prefix.size(), prefix) == 0) found.push_back(it->path());
  }
  return found;
}

bool download_playlist_music(const std::string& url, const std::filesystem::path& music_dir) {
  print("\nDownloading music files...\n");
  current_file = CurrentFile{};
  try {
    return run_pass(url, music_dir);
  } catch (const std::exception& e) {
    return pass_failed(e.what());
  }
}

}  // namespace songcrate

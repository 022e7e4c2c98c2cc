#include "pack/earlier_pack.h"

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/files.h"
#include "base/json_text.h"
#include "base/text.h"
#include "pack/archive.h"
#include "pack/cover_image.h"
#include "pack/song_files.h"
#include "platform/long_path.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

// How much of an entry is held in memory at a time: songs run to megabytes, whole archives to hundreds.
constexpr std::size_t read_chunk_size = 256 * 1024;

// One entry being read; closed on every way out.
struct ZipEntryReader {
  zip_file_t* file = nullptr;
  ~ZipEntryReader() {
    if (file != nullptr) zip_fclose(file);
  }
};

// A name that stays in the folder it is joined to. Dots inside a name are ordinary ("Wait..." is a song).
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

// The song file name of a song's MP3 entry, or nothing for any other entry, a bass track included.
std::optional<std::string> song_of_entry(std::string_view entry) {
  const std::string folder = entry_in_pack(music_folder_in_pack, "");
  const std::string extension = song_audio_name("");
  if (!entry.starts_with(folder) || !entry.ends_with(extension) || entry.size() < folder.size() + extension.size())
    return std::nullopt;
  std::string song(entry.substr(folder.size(), entry.size() - folder.size() - extension.size()));
  if (!is_plain_file_name(song) || song.ends_with(bass_track_stem_suffix)) return std::nullopt;
  return song;
}

// A finite number field of a record's object; nothing when absent or anything else.
std::optional<double> number_field(const nlohmann::json& object, const char* key) {
  const auto field = object.find(key);
  if (field == object.end() || !field->is_number() || !std::isfinite(field->get<double>())) return std::nullopt;
  return field->get<double>();
}

// What levelling did to a song, from its record; nothing when the record has no readable loudness (a pack
// made before songs were levelled).
std::optional<SongLevel> level_record(const nlohmann::json& record) {
  const auto loudness = record.find("loudness");
  if (loudness == record.end() || !loudness->is_object()) return std::nullopt;
  const std::optional<double> gain = number_field(*loudness, "gain");
  if (!gain) return std::nullopt;
  SongLevel level;
  level.gain_db = *gain;
  level.lufs = number_field(*loudness, "lufs");
  level.true_peak = number_field(*loudness, "true_peak");
  const auto unlevelled = loudness->find("unlevelled");
  if (unlevelled != loudness->end() && unlevelled->is_string()) level.unlevelled = unlevelled->get<std::string>();
  return level;
}

// The record of an entry's comment, without its song file name and cover; nothing when the comment is not
// one of ours or names no id.
std::optional<PackedSong> song_record(std::string_view comment) {
  const nlohmann::json record = nlohmann::json::parse(comment.begin(), comment.end(), nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto id = record.find("id");
  const auto title = record.find("title");
  const auto artist = record.find("artist");
  if (id == record.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  if (title == record.end() || !title->is_string()) return std::nullopt;
  PackedSong song;
  song.id = id->get<std::string>();
  song.title = title->get<std::string>();
  if (artist != record.end() && artist->is_string()) song.artist = artist->get<std::string>();
  const auto duration = record.find("duration");
  if (duration != record.end() && duration->is_number_integer() && duration->get<long long>() >= 0 &&
      duration->get<long long>() <= INT32_MAX)
    song.duration = duration->get<int>();
  const auto cut = record.find("cut");
  if (cut != record.end() && cut->is_array()) {
    for (const nlohmann::json& segment : *cut) {
      const auto start = segment.find("start");
      const auto end = segment.find("end");
      const auto uuid = segment.find("uuid");
      if (!segment.is_object() || start == segment.end() || end == segment.end() || uuid == segment.end() ||
          !start->is_number() || !end->is_number() || !uuid->is_string())
        continue;
      song.cut.push_back({start->get<double>(), end->get<double>(), uuid->get<std::string>()});
    }
  }
  const auto refused = record.find("cut_refused");
  if (refused != record.end() && refused->is_string()) song.cut_refused = refused->get<std::string>();
  song.level = level_record(record);
  return song;
}

// Whether the text is a playlist id as YouTube gives them: letters, digits, '-' and '_', never empty and far
// shorter than the record's bound.
bool is_playlist_id(std::string_view id) {
  constexpr std::size_t longest_id = 128;
  if (id.empty() || id.size() > longest_id) return false;
  for (const char c : id) {
    const bool id_character = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!id_character) return false;
  }
  return true;
}

// Why libzip could not open an archive, as the run says it.
std::string unreadable_archive_reason(int code) {
  return "it is not a readable ZIP archive (" + zip_open_message(code) + ")";
}

// Seconds to the millisecond, as a JSON number.
std::string json_seconds(double seconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", std::isfinite(seconds) ? seconds : 0.0);
  return text;
}

// Reads one entry in chunks to its end, where libzip compares the data with the entry's CRC and size, each
// chunk handed to `sink`; false with the reason when the entry is missing, damaged, declares or holds more
// than `limit` bytes, or the sink refuses (its reason then stays its own).
bool read_entry(zip_t* archive, const std::string& entry, std::uintmax_t limit, const FileSink& sink,
                std::string* error) {
  const zip_int64_t index = zip_name_locate(archive, entry.c_str(), 0);
  if (index < 0) {
    *error = entry + " is missing";
    return false;
  }
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, static_cast<zip_uint64_t>(index), 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
      stat.size > limit) {
    *error = entry + " is too large";
    return false;
  }
  ZipEntryReader reader{zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0)};
  if (reader.file == nullptr) {
    *error = entry + " cannot be read (" + zip_strerror(archive) + ")";
    return false;
  }
  std::string chunk(read_chunk_size, '\0');
  std::uintmax_t total = 0;
  for (;;) {
    const zip_int64_t count = zip_fread(reader.file, chunk.data(), chunk.size());
    if (count == 0) return true;
    if (count < 0) {
      *error = entry + " is damaged (" + zip_file_strerror(reader.file) + ")";
      return false;
    }
    total += static_cast<std::uintmax_t>(count);
    // A size field that lies is caught here, before the data runs on.
    if (total > limit) {
      *error = entry + " is too large";
      return false;
    }
    if (!sink(std::string_view(chunk.data(), static_cast<std::size_t>(count)))) return false;
  }
}

// Reads the entry through for its CRC alone.
bool check_entry(zip_t* archive, const std::string& entry, std::uintmax_t limit, std::string* error) {
  return read_entry(archive, entry, limit, [](std::string_view) { return true; }, error);
}

// The MP3's play length and tags, read from a copy in `scratch_dir` that is removed again, the entry checked
// on the way; false with the reason when the entry fails or the copy cannot be written.
bool read_mp3_entry(zip_t* archive, const std::string& entry, const fs::path& scratch_dir, Mp3Info* info,
                    std::string* error) {
  const fs::path copy = temporary_path_beside(scratch_dir / "song.mp3");
  std::string read_error;
  const bool written = write_file_from(copy, [&](const FileSink& sink) {
    return read_entry(archive, entry, max_kept_audio_bytes, sink, &read_error);
  });
  if (written) *info = read_mp3_info(copy);
  std::error_code ignored;
  fs::remove(long_path(copy), ignored);
  if (!written) *error = read_error.empty() ? "cannot write " + path_utf8(copy) : read_error;
  return written;
}

// The record's fields on SponsorBlock's cut, each left out when it says nothing.
std::string cut_fields(const PackedSong& song) {
  // With the title and the artist at their longest, this many segments with ids this long still fit.
  constexpr std::size_t recorded_segments = max_cut_segments;
  constexpr std::size_t recorded_id_code_points = 80;
  std::string fields;
  if (!song.cut.empty()) {
    fields += ",\"cut\":[";
    for (std::size_t i = 0; i < song.cut.size() && i < recorded_segments; ++i) {
      const CutSegment& segment = song.cut[i];
      fields += std::string(i == 0 ? "" : ",") + "{\"start\":" + json_seconds(segment.start) +
                ",\"end\":" + json_seconds(segment.end) +
                ",\"uuid\":" + json_string(first_code_points(segment.uuid, recorded_id_code_points)) + "}";
    }
    fields += "]";
  }
  if (!song.cut_refused.empty()) fields += ",\"cut_refused\":" + json_string(first_code_points(song.cut_refused, 200));
  return fields;
}

// A text a record shows, cut to what always fits: a ZIP comment holds at most 65,535 bytes and one escaped
// code point takes up to 12, and a title that long is never read in full anyway.
std::string recorded_text(const std::string& text) {
  constexpr std::size_t recorded_code_points = 1000;
  return json_string(first_code_points(text, recorded_code_points));
}

// A number of decibels as a record gives it: hundredths, no exponent, whatever the locale.
std::string decibels(double value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, std::round(value * 100) / 100 + 0.0,
                                     std::chars_format::fixed, 2);
  return std::string(buffer, written.ptr);
}

// The loudness object of a song's record, with what is known of it.
std::string level_text(const SongLevel& level) {
  std::string text;
  const auto member = [&](const char* key, const std::string& value) {
    text += std::string(text.empty() ? "{" : ",") + "\"" + key + "\":" + value;
  };
  if (level.lufs && std::isfinite(*level.lufs)) member("lufs", decibels(*level.lufs));
  if (level.true_peak && std::isfinite(*level.true_peak)) member("true_peak", decibels(*level.true_peak));
  member("gain", decibels(level.gain_db));
  // As short as the cut's reason, so that a record with the longest title, artist and cut still fits.
  if (!level.unlevelled.empty()) member("unlevelled", json_string(first_code_points(level.unlevelled, 200)));
  return text + "}";
}

}  // namespace

std::string packed_song_comment(const PackedSong& song) {
  return "{\"id\":" + json_string(song.id) + ",\"title\":" + recorded_text(song.title) +
         ",\"artist\":" + (song.artist ? recorded_text(*song.artist) : std::string("null")) +
         (song.duration ? ",\"duration\":" + std::to_string(*song.duration) : std::string()) + cut_fields(song) +
         (song.level ? ",\"loudness\":" + level_text(*song.level) : std::string()) + "}";
}

std::string packed_playlist_comment(const PackedPlaylist& playlist) {
  return "{\"playlist\":" + json_string(playlist.id) + ",\"address\":" + json_string(playlist.address) + "}";
}

std::optional<PackedPlaylist> playlist_of_comment(std::string_view comment) {
  if (comment.size() > max_playlist_comment_bytes) return std::nullopt;
  const nlohmann::json record = nlohmann::json::parse(comment.begin(), comment.end(), nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto id = record.find("playlist");
  const auto address = record.find("address");
  if (id == record.end() || !id->is_string() || address == record.end() || !address->is_string())
    return std::nullopt;
  // The address is asked of YouTube again with nothing typed: it must be one the run would have recorded,
  // naming the very playlist recorded.
  std::optional<PackedPlaylist> playlist = recorded_playlist_of(address->get_ref<const std::string&>());
  if (!playlist || playlist->id != id->get_ref<const std::string&>()) return std::nullopt;
  return playlist;
}

std::optional<PackedPlaylist> recorded_playlist_of(std::string_view address) {
  // Far above any playlist's address; the record must stay within the comment's bound, escapes and all.
  constexpr std::size_t longest_address = 2048;
  if (address.size() > longest_address) return std::nullopt;
  for (const char c : address)
    if (c <= ' ' || c >= 0x7f) return std::nullopt;
  const std::string lower = to_lower(address.substr(0, 8));
  if (!lower.starts_with("https://") && !lower.starts_with("http://")) return std::nullopt;
  const auto query = address.find('?');
  if (query == std::string_view::npos) return std::nullopt;
  std::string_view rest = address.substr(query + 1);
  rest = rest.substr(0, rest.find('#'));
  std::optional<std::string> id;
  while (!rest.empty()) {
    const auto end = rest.find('&');
    const std::string_view field = rest.substr(0, end);
    // The last list= counts, as a web server reads a repeated field.
    if (field.starts_with("list=")) id = std::string(field.substr(5));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  if (!id || !is_playlist_id(*id)) return std::nullopt;
  return PackedPlaylist{*id, std::string(address)};
}

std::optional<PackedPlaylist> listed_playlist_record(std::string_view typed, std::string_view id) {
  if (!is_playlist_id(id)) return std::nullopt;
  // yt-dlp reads forms of address this program does not (a page that leads to the playlist, a repeated
  // list=, characters outside ASCII): those are recorded as the page of the playlist YouTube answered with.
  if (std::optional<PackedPlaylist> as_typed = recorded_playlist_of(typed); as_typed && as_typed->id == id)
    return as_typed;
  return recorded_playlist_of(std::string(playlist_page_base) + std::string(id));
}

std::optional<PackSummary> read_pack_summary(const fs::path& archive, std::string* error) {
  int code = 0;
  const std::unique_ptr<zip, ZipReaderClose> handle(zip_open(path_utf8(long_path(archive)).c_str(), ZIP_RDONLY, &code));
  if (!handle) {
    if (error != nullptr) *error = unreadable_archive_reason(code);
    return std::nullopt;
  }
  PackSummary summary;
  int length = 0;
  const char* comment = zip_get_archive_comment(handle.get(), &length, ZIP_FL_ENC_RAW);
  if (comment != nullptr && length > 0)
    summary.playlist = playlist_of_comment(std::string_view(comment, static_cast<std::size_t>(length)));
  const zip_int64_t count = zip_get_num_entries(handle.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(handle.get(), index, 0);
    if (name == nullptr || !song_of_entry(name)) continue;
    ++summary.songs;
    zip_uint32_t length = 0;
    const char* song_comment = zip_file_get_comment(handle.get(), index, &length, 0);
    if (song_comment == nullptr) continue;
    if (const std::optional<PackedSong> record = song_record(std::string_view(song_comment, length)))
      summary.videos.push_back(record->id);
  }
  return summary;
}

bool holds_listed_playlist(const PackSummary& pack, const ListedPlaylist& listed) {
  if (pack.playlist) return !listed.id.empty() && pack.playlist->id == listed.id;
  // A pack whose record is gone (re-zipping drops an archive's comment) or was never written is told by its
  // songs: a playlist that shares none of them is another one.
  if (pack.songs == 0) return true;
  for (const std::string& video : pack.videos)
    if (std::find(listed.videos.begin(), listed.videos.end(), video) != listed.videos.end()) return true;
  return false;
}

void ZipReaderClose::operator()(zip* archive) const {
  zip_discard(archive);
}

std::optional<EarlierPack> read_earlier_pack(const fs::path& archive, std::string* error) {
  int code = 0;
  zip_t* handle = zip_open(path_utf8(long_path(archive)).c_str(), ZIP_RDONLY, &code);
  if (handle == nullptr) {
    *error = unreadable_archive_reason(code);
    return std::nullopt;
  }
  EarlierPack pack{archive, {}, std::unique_ptr<zip, ZipReaderClose>(handle)};

  const zip_int64_t count = zip_get_num_entries(handle, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* name = zip_get_name(handle, index, 0);
    if (name == nullptr) continue;
    const std::optional<std::string> song = song_of_entry(name);
    if (!song) continue;
    zip_uint32_t length = 0;
    const char* comment = zip_file_get_comment(handle, index, &length, 0);
    if (comment == nullptr) continue;
    std::optional<PackedSong> record = song_record(std::string_view(comment, length));
    if (!record) continue;
    record->song = *song;
    record->has_cover = zip_name_locate(handle, entry_in_pack(covers_folder_in_pack, cover_name(*song)).c_str(), 0) >= 0;
    pack.songs.push_back(std::move(*record));
  }
  if (pack.songs.empty()) {
    *error = "it holds no record of its songs";
    return std::nullopt;
  }
  return pack;
}

std::string packed_audio_entry(const PackedSong& song) {
  return entry_in_pack(music_folder_in_pack, song_audio_name(song.song));
}

std::string packed_bass_entry(const PackedSong& song) {
  return entry_in_pack(music_folder_in_pack, bass_track_name(song.song));
}

std::string packed_amplitude_entry(const PackedSong& song) {
  return entry_in_pack(music_folder_in_pack, amplitude_name(song.song));
}

std::string packed_cover_entry(const PackedSong& song) {
  return entry_in_pack(covers_folder_in_pack, cover_name(song.song));
}

CheckedSong check_packed_song(const EarlierPack& pack, const PackedSong& song, const fs::path& scratch_dir) {
  CheckedSong checked;
  zip_t* archive = pack.handle.get();
  if (song.duration) {
    // The play length the song was packed with: TagLib's reading of the same file.
    checked.mp3.is_mp3 = true;
    checked.mp3.seconds = *song.duration;
    if (!check_entry(archive, packed_audio_entry(song), max_kept_audio_bytes, &checked.error)) return checked;
  } else if (!read_mp3_entry(archive, packed_audio_entry(song), scratch_dir, &checked.mp3, &checked.error)) {
    return checked;
  }
  if (!check_entry(archive, packed_bass_entry(song), max_kept_audio_bytes, &checked.error) ||
      !check_entry(archive, packed_amplitude_entry(song), max_kept_amplitude_bytes, &checked.error))
    return checked;
  checked.ok = true;
  if (song.has_cover) {
    std::string ignored;
    auto cover = read_packed_entry(pack, packed_cover_entry(song), max_kept_cover_bytes, &ignored);
    if (cover && cover_bytes_acceptable(*cover)) checked.cover = std::move(cover);
  }
  return checked;
}

std::optional<std::string> read_packed_entry(const EarlierPack& pack, const std::string& entry, std::uintmax_t limit,
                                             std::string* error) {
  std::string bytes;
  const bool read = read_entry(pack.handle.get(), entry, limit, [&](std::string_view chunk) {
    bytes.append(chunk);
    return true;
  }, error);
  if (!read) return std::nullopt;
  return bytes;
}

}  // namespace songcrate

#include "pack/earlier_pack.h"

#include <zip.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <utility>

#include "common/files.h"
#include "base/json_text.h"
#include "base/text.h"
#include "pack/archive.h"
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

std::string in_folder(std::string_view folder, const std::string& name) {
  return std::string(folder) + "/" + name;
}

// A name that stays in the folder it is joined to. Dots inside a name are ordinary ("Wait..." is a song).
bool is_plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos;
}

// The song file name of a song's MP3 entry, or nothing for any other entry, a bass track included.
std::optional<std::string> song_of_entry(std::string_view entry) {
  const std::string folder = in_folder(music_folder_in_pack, "");
  const std::string extension = song_audio_name("");
  if (!entry.starts_with(folder) || !entry.ends_with(extension) || entry.size() < folder.size() + extension.size())
    return std::nullopt;
  std::string song(entry.substr(folder.size(), entry.size() - folder.size() - extension.size()));
  if (!is_plain_file_name(song) || song.ends_with(bass_track_stem_suffix)) return std::nullopt;
  return song;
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
  return song;
}

// Writes one entry to `file`, read in chunks to its end, where libzip compares the data with the entry's
// CRC and size; false with the reason, and no file, when the entry is missing or damaged.
bool extract_entry(zip_t* archive, const std::string& entry, const fs::path& file, std::string* error) {
  const zip_int64_t index = zip_name_locate(archive, entry.c_str(), 0);
  if (index < 0) {
    *error = entry + " is missing";
    return false;
  }
  ZipEntryReader reader{zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0)};
  if (reader.file == nullptr) {
    *error = entry + " cannot be read (" + zip_strerror(archive) + ")";
    return false;
  }
  std::string read_error;
  const bool written = write_file_from(file, [&](const FileSink& sink) {
    std::string chunk(read_chunk_size, '\0');
    for (;;) {
      const zip_int64_t count = zip_fread(reader.file, chunk.data(), chunk.size());
      if (count == 0) return true;
      if (count < 0) {
        read_error = zip_file_strerror(reader.file);
        return false;
      }
      if (!sink(std::string_view(chunk.data(), static_cast<std::size_t>(count)))) return false;
    }
  });
  if (!written) {
    *error = read_error.empty() ? "cannot write " + path_utf8(file) : entry + " is damaged (" + read_error + ")";
  }
  return written;
}

}  // namespace

std::string packed_song_comment(const PackedSong& song) {
  // A ZIP comment holds at most 65,535 bytes and one escaped code point takes up to 12, so the shown texts
  // are cut to what always fits; a title that long is never read in full anyway.
  constexpr std::size_t recorded_code_points = 1000;
  const auto recorded = [&](const std::string& text) { return json_string(first_code_points(text, recorded_code_points)); };
  return "{\"id\":" + json_string(song.id) + ",\"title\":" + recorded(song.title) +
         ",\"artist\":" + (song.artist ? recorded(*song.artist) : std::string("null")) + "}";
}

void ZipReaderClose::operator()(zip* archive) const {
  zip_discard(archive);
}

std::optional<EarlierPack> read_earlier_pack(const fs::path& archive, std::string* error) {
  int code = 0;
  zip_t* handle = zip_open(path_utf8(long_path(archive)).c_str(), ZIP_RDONLY, &code);
  if (handle == nullptr) {
    *error = "it is not a readable ZIP archive (" + zip_open_message(code) + ")";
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
    record->has_cover = zip_name_locate(handle, in_folder(covers_folder_in_pack, cover_name(*song)).c_str(), 0) >= 0;
    pack.songs.push_back(std::move(*record));
  }
  if (pack.songs.empty()) {
    *error = "it holds no record of its songs";
    return std::nullopt;
  }
  return pack;
}

bool take_packed_song(const EarlierPack& pack, const PackedSong& song, const std::string& song_name,
                      const fs::path& music_dir, const fs::path& covers_dir, bool* took_cover, std::string* error) {
  *took_cover = false;
  struct Part {
    std::string entry;
    fs::path file;
  };
  const Part parts[] = {
      {in_folder(music_folder_in_pack, song_audio_name(song.song)), music_dir / utf8_path(song_audio_name(song_name))},
      {in_folder(music_folder_in_pack, bass_track_name(song.song)), music_dir / utf8_path(bass_track_name(song_name))},
      {in_folder(music_folder_in_pack, amplitude_name(song.song)), music_dir / utf8_path(amplitude_name(song_name))},
  };
  for (std::size_t i = 0; i < std::size(parts); ++i) {
    if (extract_entry(pack.handle.get(), parts[i].entry, parts[i].file, error)) continue;
    // Half a song would pass for a whole one in the pack.
    for (std::size_t written = 0; written < i; ++written) {
      std::error_code ignored;
      fs::remove(long_path(parts[written].file), ignored);
    }
    return false;
  }
  if (song.has_cover) {
    std::string ignored;
    *took_cover = extract_entry(pack.handle.get(), in_folder(covers_folder_in_pack, cover_name(song.song)),
                                covers_dir / utf8_path(cover_name(song_name)), &ignored);
  }
  return true;
}

}  // namespace songcrate

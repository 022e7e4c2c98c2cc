// The songs an earlier pack archive holds, recorded in it so that a later run under the same name can take
// them back instead of fetching them again.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct zip;  // libzip's archive

namespace songcrate {

// What a pack archive remembers of each song, so that a later run under the same name can take it back.
struct PackedSong {
  std::string id;                     // the video id
  std::string song;                   // its song file name in that archive
  std::string title;                  // display title
  std::optional<std::string> artist;  // display artist; absent (JSON null) when the video named none
  bool has_cover = false;             // «song»_art.png is in the archive
  bool operator==(const PackedSong&) const = default;
};

// The comment that records `song` on its MP3's entry: one ASCII-only line of JSON,
// {"id":…,"title":…,"artist":…} with artist null when absent (the song file name is the entry's own, and
// the cover is seen in the archive), title and artist cut to their first 1,000 code points so that a
// comment always fits; cannot fail.
std::string packed_song_comment(const PackedSong& song);

// Closes the archive an EarlierPack holds open.
struct ZipReaderClose {
  void operator()(zip* archive) const;
};

// An archive opened for taking songs back: its songs with records, in archive order, and the archive held
// open while songs are taken, by one thread at a time. Windows refuses to replace a file held open, so it
// must be closed (handle reset, or the whole dropped) before the new archive takes its name.
struct EarlierPack {
  std::filesystem::path archive;
  std::vector<PackedSong> songs;
  std::unique_ptr<zip, ZipReaderClose> handle;
};

// Opens the archive and reads the records on its songs' MP3 entries; nothing, with the reason in `error`
// (for "Not reusing «file»: «reason»"), when it is not a readable ZIP or holds no record at all. A record
// naming no id, or on an entry whose song file name is not a plain file name, is passed over.
std::optional<EarlierPack> read_earlier_pack(const std::filesystem::path& archive, std::string* error);

// Writes the song's MP3, bass track and amplitude file into music_dir under `song_name` (the current song
// file name, which may differ from the one in the archive), and its cover into covers_dir when it has one,
// each checked against its CRC; false with the reason, leaving none of the files it wrote, when the MP3,
// bass track or amplitude file is missing, damaged or cannot be written. A cover that cannot be taken
// leaves the song taken without one: `took_cover` tells which.
bool take_packed_song(const EarlierPack& pack, const PackedSong& song, const std::string& song_name,
                      const std::filesystem::path& music_dir, const std::filesystem::path& covers_dir,
                      bool* took_cover, std::string* error);

}  // namespace songcrate

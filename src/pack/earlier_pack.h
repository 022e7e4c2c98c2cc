// The songs an earlier pack archive holds, recorded in it so that a later run under the same name can take
// them back instead of fetching them again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/mp3_file.h"
#include "base/types.h"

struct zip;  // libzip's archive

namespace songcrate {

// What a pack archive remembers of each song, so that a later run under the same name can take it back.
struct PackedSong {
  std::string id;                     // the video id
  std::string song;                   // its song file name in that archive
  std::string title;                  // display title
  std::optional<std::string> artist;  // display artist; absent (JSON null) when the video named none
  bool has_cover = false;             // «song»_art.png is in the archive
  std::optional<int> duration{};      // the MP3's play length in whole seconds; absent in older packs
  std::vector<CutSegment> cut{};      // SponsorBlock's segments cut out of the MP3
  std::string cut_refused{};          // why segments that matched were not cut; empty when none were refused
  std::optional<SongLevel> level{};   // what levelling did to it; absent in packs made before songs were levelled
  bool operator==(const PackedSong&) const = default;
};

// The comment that records `song` on its MP3's entry: one ASCII-only line of JSON,
// {"id":…,"title":…,"artist":…,"duration":…,"cut":[{"start":…,"end":…,"uuid":…},…],"cut_refused":…,
// "loudness":{"lufs":…,"true_peak":…,"gain":…,"unlevelled":…}} with artist null when absent, duration left
// out when unknown, cut when nothing was cut, cut_refused when no cut was refused and loudness when unknown,
// and of the loudness what is known (the song file name is the entry's own, and the cover is seen in the
// archive), times in seconds to the millisecond, title and artist cut to their first 1,000 code points, the
// reason a song is unlevelled to its first 200 and the cut to its first 100 segments so that a comment always
// fits; cannot fail.
std::string packed_song_comment(const PackedSong& song);

// The playlist a pack was made from, recorded in its archive's own comment so that a later run under its
// name can tell the same playlist from another one, and update the pack with nothing typed.
struct PackedPlaylist {
  std::string id;       // the playlist's id as YouTube's listing gives it, the list= value of its address
  std::string address;  // the address as typed, or the playlist's page when the typed one cannot be recorded
  bool operator==(const PackedPlaylist&) const = default;
};

// The address of a playlist's page up to its id: what a pack records when the address typed cannot be asked
// for again as it stands.
inline constexpr std::string_view playlist_page_base = "https://music.youtube.com/playlist?list=";

// The longest archive comment read as a playlist's record; a longer one is no record of ours.
inline constexpr std::size_t max_playlist_comment_bytes = 4096;

// The playlist's record for the archive's comment: one ASCII-only line of JSON, {"playlist":…,"address":…};
// cannot fail.
std::string packed_playlist_comment(const PackedPlaylist& playlist);

// The playlist an archive comment records; nothing when the comment is longer than
// max_playlist_comment_bytes or is not such a record, or when its id or its address is not one that
// recorded_playlist_of would give.
std::optional<PackedPlaylist> playlist_of_comment(std::string_view comment);

// The record of the playlist at the address typed; nothing when the address is no web address of printable
// ASCII characters within the comment's bounds, or names no playlist id (the list= value) of letters,
// digits, '-' and '_' alone.
std::optional<PackedPlaylist> recorded_playlist_of(std::string_view address);

// The record of the playlist a run listed under `id` (as YouTube answered) from the address typed: that
// address when recorded_playlist_of reads the same id in it, else the playlist's page; nothing when `id` is
// no playlist id (letters, digits, '-' and '_', 128 at most).
std::optional<PackedPlaylist> listed_playlist_record(std::string_view typed, std::string_view id);

// What an earlier archive says of itself before it is reused: the playlist its comment records, how many
// songs it holds, and the videos its songs' records name.
struct PackSummary {
  std::optional<PackedPlaylist> playlist;  // none for a pack made before playlists were recorded
  std::size_t songs = 0;                   // its songs' MP3 entries
  std::vector<std::string> videos;         // the video ids its songs' records name, in archive order
};

// Reads the summary; nothing when the archive is missing or is not a readable ZIP, with the reason in
// `error` (when given) as read_earlier_pack words it.
[[nodiscard]] std::optional<PackSummary> read_pack_summary(const std::filesystem::path& archive,
                                                           std::string* error = nullptr);

// The playlist a run listed, as YouTube answered: its id (empty for a single video) and its videos.
struct ListedPlaylist {
  std::string id;
  std::vector<std::string> videos;
};

// Whether a pack holds the listed playlist, so that the run may replace it: its record names the listed id;
// or it records no playlist and either holds no song or has a song whose video is listed. A question,
// never a failure.
bool holds_listed_playlist(const PackSummary& pack, const ListedPlaylist& listed);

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
[[nodiscard]] std::optional<EarlierPack> read_earlier_pack(const std::filesystem::path& archive, std::string* error);

// The names of a packed song's entries in its archive.
std::string packed_audio_entry(const PackedSong& song);
std::string packed_bass_entry(const PackedSong& song);
std::string packed_amplitude_entry(const PackedSong& song);
std::string packed_cover_entry(const PackedSong& song);

// The most an entry the run takes back may declare or hold: far above any song's files, far below what
// would fill a disk or the memory.
inline constexpr std::uintmax_t max_kept_audio_bytes = std::uintmax_t{512} * 1024 * 1024;
inline constexpr std::uintmax_t max_kept_amplitude_bytes = std::uintmax_t{64} * 1024 * 1024;
inline constexpr std::uintmax_t max_kept_cover_bytes = 20 * 1024 * 1024;

// A packed song found whole, and what the run learns of it without unpacking it.
struct CheckedSong {
  bool ok = false;
  std::string error;      // why the song cannot be kept, when not ok
  Mp3Info mp3;            // its MP3's play length (from the record, else read from the MP3) and tags
  std::optional<std::string> cover;  // its cover's bytes, when read back intact and one a new cover would pass as
};

// Reads the song's MP3, bass track and amplitude file through to their ends, where each is checked against
// its CRC and a size fit for its kind, and judges its cover as a new one is; nothing is unpacked, but for
// an MP3 whose record gives no duration, read from a temporary file in scratch_dir, removed again. Not ok,
// with the reason, when the MP3, bass track or amplitude file is missing, damaged or too large; a cover that
// fails leaves the song without one.
[[nodiscard]] CheckedSong check_packed_song(const EarlierPack& pack, const PackedSong& song, const std::filesystem::path& scratch_dir);

// One entry of the archive whole, at most `limit` bytes, checked against its CRC; nothing, with the reason,
// when it is missing, damaged or larger.
[[nodiscard]] std::optional<std::string> read_packed_entry(const EarlierPack& pack, const std::string& entry, std::uintmax_t limit,
                                             std::string* error);

}  // namespace songcrate

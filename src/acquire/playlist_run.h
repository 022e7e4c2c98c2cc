// The run's one model of the playlist: listed once, then filled in stage by stage, in playlist order.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/mp3_file.h"
#include "base/tool_messages.h"
#include "base/types.h"
#include "common/run_context.h"
#include "tools/extractor.h"

namespace songcrate {

// How far a song's audio, or its Subwoofer data, has come.
enum class SongStep { pending, done, failed };

// Where a song in the pack comes from.
enum class SongSource { fetched, kept };

// One entry of the listing.
struct Song {
  std::size_t position = 0;  // counted from 1 over every entry of the listing
  std::string id;            // the entry's video id; empty when it has none
  std::string address;       // what the covers pass describes: the id (or the entry's url) as a video address
  std::string name;          // the song file name
  std::string listed_title;  // the entry's title as listed, "song_«position»" when it has none
  std::string shown;         // the title on the console lines, "Unknown" when the entry has none
  bool has_line = true;      // an entry with neither id nor url gets no line of the covers pass
  bool readable = true;      // false when the entry is not a record or its title is not text
  bool gone = false;         // the listing itself shows the video private or deleted: nothing is asked of it
  // Why it has no description, in plain words (yt-dlp's reason, or the listing's for a gone one); empty while
  // it has one, or when nothing said why.
  std::string unavailable;
  SongSource source = SongSource::fetched;

  nlohmann::json record;  // the video's description; null until described, and when that failed
  bool display_known = false;         // title and artist below come from a description or the earlier pack
  std::string title;                  // display title
  std::optional<std::string> artist;  // display artist; absent when the video names none
  // Its own cover's bytes: as the covers pass received them, or as the earlier pack holds them (a few hundred
  // KB at most, so a whole playlist's fit in memory); absent when it has none.
  std::optional<std::string> cover;

  SongStep audio = SongStep::pending;
  std::optional<std::filesystem::path> audio_file;  // the song's MP3 once the run has made it
  bool subwoofer_made = false;  // its bass track and amplitude file were made (or came from the earlier pack)
  Mp3Info mp3;                  // what its MP3 tells the script, read once its audio is in place
  // SponsorBlock's segments cut out of its MP3; when segments matched but the song was kept whole, why.
  std::vector<CutSegment> cut;
  std::string kept_whole;
  bool unasked = false;  // SponsorBlock's failure left it without an answer
  // What levelling did to its loudness: set once its MP3 is made, or taken from the earlier pack's record
  // (absent for a song kept from a pack made before songs were levelled).
  std::optional<SongLevel> level;
  // A fetched song's files compressed into an archive of their own once made, under their names in the pack;
  // empty when there is none.
  std::filesystem::path part;

  // A kept song's files stay in the earlier archive: its song file name there.
  std::string kept_from;
};

struct PlaylistRun {
  bool asked = false;   // the listing was asked for: `listed` and `error` say how it went
  bool listed = false;  // false: the listing failed and `error` says why
  std::string error;
  std::string title;  // the playlist's title, "Unknown" when it has none
  // The id YouTube's listing gives the playlist, whatever form of its address was typed; empty for a single
  // video's address and a listing that gives none.
  std::string playlist_id;
  std::vector<Song> songs;
  std::size_t listed_entries = 0;  // the entries the listing gave (songs taken back beyond them come after)
  std::size_t playlist_count = 0;  // the playlist's length as the listing states it; 0 when it states none
  Refusal refusal = Refusal::none;
  // What yt-dlp said of causes that fail every song, in the covers pass and in the audio pass: each written
  // only by its own pass while the two run side by side.
  RunSigns described_signs;
  RunSigns downloaded_signs;
  std::size_t refused_at = 0;  // index in `songs` of the song that met the refusal, or found the disk full
};

// Whether the listing said the playlist holds more videos than the entries it gave; never fails.
bool listing_short(const PlaylistRun& run);

// Lists the playlist at `url` in one flat extractor run and builds its songs with their names decided
// once; a single video's address gives a playlist of that one video, already described. Asked either way;
// not listed, with the message, when the extractor fails, or the answer has no list of entries.
[[nodiscard]] PlaylistRun list_playlist(const std::string& url, const RunSettings& settings);

// The playlist run of a listing record (what list_playlist does after the extractor answered), each entry's
// address made from its id after `video_page_base`; never fails beyond `listed` = false with the message.
[[nodiscard]] PlaylistRun playlist_run_of(const nlohmann::json& listing, const std::string& video_page_base);

// The songs of the run in the pack: their audio and Subwoofer data in place, fetched or kept, in playlist
// order; never fails.
std::vector<const Song*> songs_of_pack(const PlaylistRun& run);

// How many songs of the run are in the pack: the size of the list above; never fails.
std::size_t songs_in_pack(const PlaylistRun& run);

// Whether a song has a cover of its own for the pack; never fails.
bool has_own_cover(const Song& song);

}  // namespace songcrate

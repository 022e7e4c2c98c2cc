// The name of every file a song and a pack hold, and where in the pack each lies; named here and nowhere else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace songcrate {

// The pack's working folders, relative to the pack folder, with "/" between components as in the archive.
inline constexpr std::string_view music_folder_in_pack = "art/sound/music";
inline constexpr std::string_view scripts_folder_in_pack = "vehicles/common/lua/songs";
inline constexpr std::string_view covers_folder_in_pack = "vehicles/common/album_covers";

// A file's name in the archive, from the working folder above and its name there; cannot fail.
std::string entry_in_pack(std::string_view folder, std::string_view name);  // «folder»/«name»

// A song's files, from its song file name; none can fail.
std::string song_audio_name(std::string_view song);   // «song».mp3
std::string bass_track_name(std::string_view song);   // «song»_bass.mp3
std::string amplitude_name(std::string_view song);    // «song»_data.json
std::string cover_name(std::string_view song);        // «song»_art.png
std::string bass_track_stem(std::string_view song);   // «song»_bass: what the script names the bass track by

// The ending of a song's bass track stem. A song file name that ends so would pass for another song's bass
// track.
inline constexpr std::string_view bass_track_stem_suffix = "_bass";

// The endings after the song file name of its amplitude file (the longest of a song's names) and its cover.
inline constexpr std::string_view amplitude_suffix = "_data.json";
inline constexpr std::string_view cover_suffix = "_art.png";

// What every pack's names in the mods folder end in, after the pack's own name.
inline constexpr std::string_view pack_suffix = "_Songcrate";

// A pack's names in the mods folder, from its name; none can fail.
std::string pack_folder_name(std::string_view pack);   // «pack»_Songcrate: takes the name whatever it holds
std::string archive_name(std::string_view pack);       // «pack»_Songcrate.zip: what the game loads
std::string staging_folder_name(std::string_view pack);  // «pack»_Songcrate.tmp: an unfinished run's files

// Where a fetched song's files wait, compressed, for the archive: a folder of the staging folder, and the
// song's part in it from its position in the playlist; cannot fail.
inline constexpr std::string_view parts_folder = "parts";
std::string part_name(std::size_t position);  // «position».zip

// The playlist's own files, from its key; none can fail.
std::string mosaic_name(std::string_view key);  // «key»_playlist.png
std::string script_name(std::string_view key);  // «key»_playlist.lua

}  // namespace songcrate

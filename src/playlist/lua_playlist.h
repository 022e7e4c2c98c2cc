// The playlist script: the Lua file the game runs to merge the pack's songs into the in-car player.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace songcrate {

// The text as the contents of a double-quoted Lua string; cannot fail (bytes of 128 and above pass as they are).
std::string lua_string_contents(std::string_view text);

// Lists the songs in music_dir, settles their titles, artists, durations and covers, has the mosaic made in
// album_covers_dir, deletes the metadata file and writes «key»_playlist.lua into songs_dir; false (after
// "ERROR: No MP3 files found") when there are no songs, or, without a message, when the script cannot be
// written.
bool generate_lua_playlist(const std::filesystem::path& music_dir, const std::filesystem::path& songs_dir,
                           const std::filesystem::path& album_covers_dir, const std::string& playlist_name);

}  // namespace songcrate

// The playlist script: the Lua file the game runs to merge the pack's songs into the in-car player.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "acquire/playlist_run.h"

namespace songcrate {

// The text as the contents of a double-quoted Lua string; cannot fail (bytes of 128 and above pass as they are).
std::string lua_string_contents(std::string_view text);

// Writes «key»_playlist.lua into songs_dir for the songs of `run` whose audio is in place, in playlist
// order, with the titles and artists of their descriptions (else their ID3 texts, else their file names),
// their durations and covers, and has the mosaic made in album_covers_dir; its lines go through `out`.
// False (after "ERROR: No MP3 files found") when there are no songs, or, without a message, when the
// script cannot be written. Lines end in `line_ending`.
bool generate_lua_playlist(const Reporter& out, const PlaylistRun& run, const std::filesystem::path& songs_dir,
                           const std::filesystem::path& album_covers_dir, const std::string& playlist_name,
                           std::string_view line_ending);

}  // namespace songcrate

// The playlist script: the Lua file the game runs to merge the pack's songs into the in-car player, and the
// mosaic it names as the playlist's cover.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "acquire/playlist_run.h"
#include "playlist/mosaic.h"

namespace songcrate {

// The text as the contents of a double-quoted Lua string; cannot fail (bytes of 128 and above pass as they are).
std::string lua_string_contents(std::string_view text);

// The script's text for the songs of the pack, with the titles and artists of their descriptions (else
// their ID3 texts, else their song file names), their durations and covers, merged under the playlist's key
// (lua_var_name of its name); a song without its own cover, and the playlist, point at the mosaic when one
// was made and at no image ("") otherwise. Nothing when the pack holds no song. Lines end in `line_ending`.
[[nodiscard]] std::optional<std::string> playlist_script(const PlaylistRun& run, const std::string& playlist_name,
                                                         const std::string& key, bool mosaic_made,
                                                         std::string_view line_ending);

// The playlist's own files, made in memory.
struct PlaylistFiles {
  bool ok = false;
  std::string script;                 // the script's text, when ok
  std::optional<std::string> mosaic;  // the mosaic as PNG, when it could be made
};

// Prints "Generating playlist file...", has the mosaic made from the covers of the pack's songs in playlist
// order (the bytes each song holds), makes the script and prints
// "Created: «display name» Playlist («count» songs)\n"; not ok, after "ERROR: No MP3 files found", when the
// pack holds no song. A mosaic that fails is left out silently.
[[nodiscard]] PlaylistFiles generate_lua_playlist(const Reporter& out, const PlaylistRun& run,
                                                  const std::string& playlist_name, const std::string& key,
                                                  std::string_view line_ending);

}  // namespace songcrate

#include "playlist/lua_playlist.h"

#include <array>
#include <cstdio>
#include <optional>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/console.h"
#include "base/text.h"
#include "base/types.h"
#include "pack/song_files.h"

namespace songcrate {

namespace {

using nlohmann::json;

// The game's address of an image in the pack.
std::string image_address(std::string_view name) {
  return "local://local/" + entry_in_pack(covers_folder_in_pack, name);
}

// The maker's name in block letters, then the notice "DO NOT USE WITHOUT PERMISSION"; an empty text stands
// for an empty line.
constexpr std::string_view banner[] = {
    "--░██╗░░██╗░██████╗░██████╗░███╗░░░███╗███████╗██╗░░░░░██╗███████╗███████╗░",
    "--░██║░██╔╝██╔═══██╗██╔══██╗████╗░████║██╔════╝██║░░░░░██║██╔════╝██╔════╝░",
    "--░█████╔╝░██║░░░██║██████╔╝██╔████╔██║█████╗░░██║░░░░░██║███████╗███████╗░",
    "--░██╔═██╗░██║░░░██║██╔══██╗██║╚██╔╝██║██╔══╝░░██║░░░░░██║╚════██║╚════██║░",
    "--░██║░░██╗╚██████╔╝██║░░██║██║░╚═╝░██║███████╗███████╗██║███████║███████║░",
    "--░╚═╝░░╚═╝░╚═════╝░╚═╝░░╚═╝╚═╝░░░░░╚═╝╚══════╝╚══════╝╚═╝╚══════╝╚══════╝░",
    "",
    "--░█▀▄░█▀█░░░█▄░█░█▀█░▀█▀░░░█░█░█▀▀░█▀▀░░░█░░░█░█░▀█▀░█░█░█▀█░█░█░▀█▀░░░█▀█░█▀▀░█▀█░█▄░▄█░█░█▀▀░█▀▀░█░█▀█░█▄░█░",
    "--░█▄▀░█▄█░░░█░▀█░█▄█░░█░░░░█▄█░▄▄█░██▄░░░▀▄▀▄▀░█░░█░░█▀█░█▄█░█▄█░░█░░░░█▀▀░██▄░█▀▄░█░▀░█░█░▄▄█░▄▄█░█░█▄█░█░▀█░",
    "",
};

// Title and artist of a song as the script shows them.
struct DisplayTexts {
  std::string title;
  std::string artist;
};

std::string replaced(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

std::string spaced(const std::string& song) {
  return replaced(song, '_', ' ');
}

// Title and artist of a song: its description's, else the ID3 texts, else its name's.
DisplayTexts settle_display_texts(const Song& song) {
  if (song.display_known) {
    // A description whose uploader field holds no name leaves the artist unknown.
    return {song.title, song.artist.value_or(std::string(unknown_name))};
  }
  const Mp3Info& info = song.mp3;
  if (info.is_mp3) {
    return {info.title.empty() ? spaced(song.name) : info.title,
            info.artist.empty() ? std::string(unknown_name) : info.artist};
  }
  if (auto dash = song.name.find(" - "); dash != std::string::npos) {
    return {spaced(song.name.substr(dash + 3)), spaced(song.name.substr(0, dash))};
  }
  return {spaced(song.name), std::string(unknown_name)};
}

std::string lua_quoted(std::string_view text) {
  return "\"" + lua_string_contents(text) + "\"";
}

void add_song_entry(std::vector<std::string>& lines, const std::string& song, const DisplayTexts& texts,
                    int duration, const std::string& album_art) {
  lines.push_back("    {");
  lines.push_back("        title = " + lua_quoted(texts.title) + ",");
  lines.push_back("        artist = " + lua_quoted(texts.artist) + ",");
  // The player adds the extension itself.
  lines.push_back("        songPath = " + lua_quoted(entry_in_pack(music_folder_in_pack, song)) + ",");
  lines.push_back("\t\tsongBassPath = " + lua_quoted(entry_in_pack(music_folder_in_pack, bass_track_stem(song))) + ",");
  lines.push_back("\t\tsongDataPath = " + lua_quoted(entry_in_pack(music_folder_in_pack, amplitude_name(song))) + ",");
  lines.push_back("        albumArt = " + lua_quoted(album_art) + ",");
  lines.push_back("        duration = " + std::to_string(duration));
  lines.push_back("    }");
}

std::string join_lines(const std::vector<std::string>& lines, std::string_view line_ending) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += line_ending;
    text += lines[i];
  }
  return text;
}

}  // namespace

std::string lua_string_contents(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 32 || byte == 127) {
      // Three digits always: a digit after the escape would otherwise be read as part of it.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03u", static_cast<unsigned>(byte));
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> playlist_script(const PlaylistRun& run, const std::string& playlist_name,
                                           const std::string& key, bool mosaic_made, std::string_view line_ending) {
  const std::vector<const Song*> songs = songs_of_pack(run);
  if (songs.empty()) return std::nullopt;
  const std::string mosaic_address = mosaic_made ? image_address(mosaic_name(key)) : std::string();

  std::vector<std::string> lines(std::begin(banner), std::end(banner));
  lines.push_back("local playlistConfig = require(\"vehicles/common/lua/dashtune_playlist_config\")");
  lines.push_back("");
  lines.push_back("local playlistName = " + lua_quoted(spaced(playlist_name)));
  lines.push_back("local playlistCover = " + lua_quoted(mosaic_address));
  lines.push_back("");
  lines.push_back("local newSongs = {    ");
  for (std::size_t i = 0; i < songs.size(); ++i) {
    const Song& song = *songs[i];
    add_song_entry(lines, song.name, settle_display_texts(song), song.mp3.seconds,
                   has_own_cover(song) ? image_address(cover_name(song.name)) : mosaic_address);
    if (i + 1 < songs.size()) lines.back() += ",";
  }
  lines.push_back("}");
  lines.push_back("");
  lines.push_back("local defaultPlaylist = playlistConfig.playlists.default");
  lines.push_back("local currentSize = defaultPlaylist and defaultPlaylist.songs and #defaultPlaylist.songs or 0");
  lines.push_back("print(\"" + key + " playlist file loaded, current playlist size: \" .. currentSize)");
  lines.push_back("playlistConfig.mergePlaylist(\"" + key + "\", playlistName, playlistCover, newSongs)");
  lines.push_back("local " + key + "Playlist = playlistConfig.playlists." + key);
  lines.push_back("local newSize = " + key + "Playlist and " + key + "Playlist.songs and #" + key +
                  "Playlist.songs or 0");
  lines.push_back("print(\"After merging " + key + " playlist, size: \" .. newSize)");
  lines.push_back("");
  lines.push_back("return true");
  return join_lines(lines, line_ending);
}

PlaylistFiles generate_lua_playlist(const Reporter& out, const PlaylistRun& run, const std::string& playlist_name,
                                    const std::string& key, std::string_view line_ending) {
  PlaylistFiles files;
  print(out, "Generating playlist file...");
  const std::vector<const Song*> songs = songs_of_pack(run);
  if (songs.empty()) {
    print(out, "ERROR: No MP3 files found");
    return files;
  }
  std::vector<const std::string*> covers;
  for (const Song* song : songs)
    if (has_own_cover(*song)) covers.push_back(&*song->cover);
  files.mosaic = create_playlist_cover(covers.size(), [&](std::size_t index) -> std::optional<std::string> { return *covers.at(index); });
  files.script = *playlist_script(run, playlist_name, key, files.mosaic.has_value(), line_ending);
  files.ok = true;
  print(out, "Created: " + spaced(playlist_name) + " Playlist (" + std::to_string(songs.size()) + " songs)\n");
  return files;
}

}  // namespace songcrate

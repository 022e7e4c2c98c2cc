#include "playlist/lua_playlist.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/console.h"
#include "common/files.h"
#include "base/text.h"
#include "base/types.h"
#include "pack/song_files.h"
#include "platform/long_path.h"
#include "pack/naming.h"
#include "playlist/mosaic.h"
#include "playlist/mp3_file.h"

namespace songcrate {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string image_address_base = "local://local/" + std::string(covers_folder_in_pack) + "/";
const std::string audio_address_base = std::string(music_folder_in_pack) + "/";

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

// Title and artist of a song: its description's, else the ID3 texts, else the file name's.
DisplayTexts settle_display_texts(const Song& song, const std::string& stem, const Mp3Info& info) {
  if (song.display_known) {
    // A description whose uploader field holds no name leaves the artist unknown.
    return {song.title, song.artist.value_or(std::string(unknown_name))};
  }
  if (info.is_mp3) {
    return {info.title.empty() ? spaced(stem) : info.title, info.artist.empty() ? std::string(unknown_name) : info.artist};
  }
  if (auto dash = stem.find(" - "); dash != std::string::npos) {
    return {spaced(stem.substr(dash + 3)), spaced(stem.substr(0, dash))};
  }
  return {spaced(stem), std::string(unknown_name)};
}

std::string lua_quoted(std::string_view text) {
  return "\"" + lua_string_contents(text) + "\"";
}

void add_song_entry(std::vector<std::string>& lines, const std::string& song, const DisplayTexts& texts,
                    int duration, const std::string& album_art) {
  const std::string path = std::string(audio_address_base) + song;
  lines.push_back("    {");
  lines.push_back("        title = " + lua_quoted(texts.title) + ",");
  lines.push_back("        artist = " + lua_quoted(texts.artist) + ",");
  lines.push_back("        songPath = " + lua_quoted(path) + ",");
  lines.push_back("\t\tsongBassPath = " + lua_quoted(path + std::string(bass_track_stem_suffix)) + ",");
  lines.push_back("\t\tsongDataPath = " + lua_quoted(std::string(audio_address_base) + amplitude_name(song)) + ",");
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

bool generate_lua_playlist(const Reporter& out, const PlaylistRun& run, const fs::path& songs_dir,
                           const fs::path& album_covers_dir, const std::string& playlist_name,
                           std::string_view line_ending) {
  print(out, "Generating playlist file...");
  std::vector<const Song*> songs;
  for (const Song& song : run.songs) {
    if (song.audio == SongStep::done && song.audio_file) songs.push_back(&song);
  }
  if (songs.empty()) {
    print(out, "ERROR: No MP3 files found");
    return false;
  }

  const std::string key = lua_var_name(playlist_name);
  const std::string display_name = spaced(playlist_name);
  const std::string mosaic = mosaic_name(key);
  const std::string mosaic_address = std::string(image_address_base) + mosaic;
  // Songs without their own cover point to the mosaic whether it was made or not.
  create_playlist_cover(album_covers_dir, album_covers_dir / utf8_path(mosaic), playlist_name);

  std::vector<std::string> lines(std::begin(banner), std::end(banner));
  lines.push_back("local playlistConfig = require(\"vehicles/common/lua/dashtune_playlist_config\")");
  lines.push_back("");
  lines.push_back("local playlistName = " + lua_quoted(display_name));
  lines.push_back("local playlistCover = " + lua_quoted(mosaic_address));
  lines.push_back("");
  lines.push_back("local newSongs = {    ");
  std::error_code ec;
  for (std::size_t i = 0; i < songs.size(); ++i) {
    const Song& song = *songs[i];
    const std::string file = path_utf8(song.audio_file->filename());
    const std::string stem = file.substr(0, file.size() - std::string_view(".mp3").size());
    const Mp3Info info = read_mp3_info(*song.audio_file);
    const DisplayTexts texts = settle_display_texts(song, stem, info);
    const bool own_cover = song.cover && fs::exists(long_path(*song.cover), ec);
    add_song_entry(lines, stem, texts, info.seconds,
                   own_cover ? std::string(image_address_base) + path_utf8(song.cover->filename()) : mosaic_address);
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

  if (!write_file_bytes(songs_dir / utf8_path(script_name(key)), join_lines(lines, line_ending))) return false;
  print(out, "Created: " + display_name + " Playlist (" + std::to_string(songs.size()) + " songs)\n");
  return true;
}

}  // namespace songcrate

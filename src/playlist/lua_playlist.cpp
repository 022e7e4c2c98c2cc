#include "playlist/lua_playlist.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquire/metadata_json.h"
#include "common/console.h"
#include "common/files.h"
#include "common/text.h"
#include "common/types.h"
#include "pack/naming.h"
#include "playlist/mosaic.h"
#include "playlist/mp3_file.h"

namespace songcrate {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The game runs on Windows and its scripts are edited there.
#ifdef _WIN32
constexpr std::string_view line_ending = "\r\n";
#else
constexpr std::string_view line_ending = "\n";
#endif

constexpr std::string_view image_address_base = "local://local/vehicles/common/album_covers/";
constexpr std::string_view audio_address_base = "art/sound/music/";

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

// Title and artist of a metadata record; nothing where the record holds null.
struct DisplayTexts {
  std::optional<std::string> title;
  std::optional<std::string> artist;
};

using MetadataMap = std::unordered_map<std::string, DisplayTexts>;

std::string replaced(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

std::string spaced(const std::string& song) {
  return replaced(song, '_', ' ');
}

// Song names of the "*.mp3" files in listing order, bass tracks left out.
std::vector<std::string> list_songs(const fs::path& music_dir) {
  std::vector<std::string> songs;
  std::error_code ec;
  for (fs::directory_iterator it(music_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = path_utf8(it->path().filename());
    if (!name.ends_with(".mp3") || name.starts_with(".")) continue;
    std::string song = name.substr(0, name.size() - 4);
    if (!song.ends_with("_bass")) songs.push_back(song);
  }
  return songs;
}

// A text field of a record, or null; false when the field is missing or of another kind.
bool text_or_null(const json& record, const char* key, std::optional<std::string>& value) {
  auto it = record.find(key);
  if (it == record.end() || !(it->is_string() || it->is_null())) return false;
  if (it->is_string()) value = it->get<std::string>();
  return true;
}

// The records of the metadata file by song name, the last of equal names winning; a file that cannot be read
// gives nothing, and the first record that is not a complete one ends the reading.
MetadataMap read_metadata_map(const fs::path& metadata_path) {
  MetadataMap map;
  std::ifstream in(metadata_path, std::ios::binary);
  if (!in) return map;
  json records = json::parse(in, nullptr, false);
  if (!records.is_array()) return map;
  for (const auto& record : records) {
    if (!record.is_object()) break;
    auto filename = record.find("filename");
    DisplayTexts texts;
    if (filename == record.end() || !filename->is_string() || !text_or_null(record, "title", texts.title) ||
        !text_or_null(record, "artist", texts.artist))
      break;
    map[filename->get<std::string>()] = std::move(texts);
  }
  return map;
}

// Title and artist of a song: the metadata record, else the ID3 texts, else the file name.
DisplayTexts settle_display_texts(const std::string& song, const MetadataMap& map, const Mp3Info& info) {
  if (auto hit = map.find(song); hit != map.end()) {
    // The metadata pass writes null for an uploader without a name.
    return {hit->second.title.value_or(spaced(song)), hit->second.artist.value_or(std::string(unknown_name))};
  }
  if (info.is_mp3) {
    return {info.title.empty() ? spaced(song) : info.title, info.artist.empty() ? std::string(unknown_name) : info.artist};
  }
  if (auto dash = song.find(" - "); dash != std::string::npos) {
    return {spaced(song.substr(dash + 3)), spaced(song.substr(0, dash))};
  }
  return {spaced(song), std::string(unknown_name)};
}

std::string lua_quoted(std::string_view text) {
  return "\"" + lua_string_contents(text) + "\"";
}

void add_song_entry(std::vector<std::string>& lines, const std::string& song, const DisplayTexts& texts,
                    int duration, const std::string& album_art) {
  const std::string path = std::string(audio_address_base) + song;
  lines.push_back("    {");
  lines.push_back("        title = " + lua_quoted(*texts.title) + ",");
  lines.push_back("        artist = " + lua_quoted(*texts.artist) + ",");
  lines.push_back("        songPath = " + lua_quoted(path) + ",");
  lines.push_back("\t\tsongBassPath = " + lua_quoted(path + "_bass") + ",");
  lines.push_back("\t\tsongDataPath = " + lua_quoted(path + "_data.json") + ",");
  lines.push_back("        albumArt = " + lua_quoted(album_art) + ",");
  lines.push_back("        duration = " + std::to_string(duration));
  lines.push_back("    }");
}

std::string join_lines(const std::vector<std::string>& lines) {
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

bool generate_lua_playlist(const fs::path& music_dir, const fs::path& songs_dir, const fs::path& album_covers_dir,
                           const std::string& playlist_name) {
  print("Generating playlist file...");
  const auto songs = list_songs(music_dir);
  if (songs.empty()) {
    print("ERROR: No MP3 files found");
    return false;
  }

  const fs::path metadata_path = metadata_file_path(album_covers_dir);
  std::error_code ec;
  const bool has_metadata = fs::exists(metadata_path, ec);
  const MetadataMap map = has_metadata ? read_metadata_map(metadata_path) : MetadataMap{};

  const std::string key = lua_var_name(playlist_name);
  const std::string display_name = spaced(playlist_name);
  const std::string mosaic_name = key + "_playlist.png";
  const std::string mosaic_address = std::string(image_address_base) + mosaic_name;
  // Songs without their own cover point to the mosaic whether it was made or not.
  create_playlist_cover(album_covers_dir, album_covers_dir / utf8_path(mosaic_name), playlist_name);

  std::vector<std::string> lines(std::begin(banner), std::end(banner));
  lines.push_back("local playlistConfig = require(\"vehicles/common/lua/dashtune_playlist_config\")");
  lines.push_back("");
  lines.push_back("local playlistName = " + lua_quoted(display_name));
  lines.push_back("local playlistCover = " + lua_quoted(mosaic_address));
  lines.push_back("");
  lines.push_back("local newSongs = {    ");
  for (std::size_t i = 0; i < songs.size(); ++i) {
    const std::string& song = songs[i];
    const Mp3Info info = read_mp3_info(music_dir / utf8_path(song + ".mp3"));
    const DisplayTexts texts = settle_display_texts(song, map, info);
    const std::string cover_name = song + "_art.png";
    const bool own_cover = fs::exists(album_covers_dir / utf8_path(cover_name), ec);
    add_song_entry(lines, song, texts, info.seconds,
                   own_cover ? std::string(image_address_base) + cover_name : mosaic_address);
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

  // The game must not find the metadata file in the pack; a failure to delete it does not stop the script.
  if (has_metadata) fs::remove(metadata_path, ec);

  if (!write_file_bytes(songs_dir / utf8_path(key + "_playlist.lua"), join_lines(lines))) return false;
  print("Created: " + display_name + " Playlist (" + std::to_string(songs.size()) + " songs)\n");
  return true;
}

}  // namespace songcrate

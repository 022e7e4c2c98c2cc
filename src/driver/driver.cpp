#include "driver/driver.h"

#include <cstdint>
#include <exception>
#include <map>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/console.h"
#include "common/run_context.h"
#include "acquire/audio_pass.h"
#include "acquire/metadata_pass.h"
#include "acquire/playlist_run.h"
#include "base/text.h"
#include "pack/archive.h"
#include "pack/earlier_pack.h"
#include "pack/game_folder.h"
#include "pack/naming.h"
#include "pack/song_files.h"
#include "platform/console.h"
#include "platform/file_names.h"
#include "platform/long_path.h"
#include "playlist/lua_playlist.h"
#include "startup/checks.h"

namespace songcrate {

namespace {

void print_banner(const RunContext& context) {
  const Reporter& out = context.out;
  print(out, rule_line);
  print(out, "   BeamNG Songcrate Creator v" + context.settings.program_version);
  print(out, "   Made by Veltrano");
  print(out, "");
  print(out, "   Only for Veltrano and Kormeliss Mods");
  print(out, rule_line);
  print(out, "");
  print(out, "This tool will:");
  print(out, "  1. Download your YouTube Music playlist");
  print(out, "  2. Create Subwoofer data");
  print(out, "  3. ZIP the songcrate for BeamNG");
  print(out, "");
}

// A prompt whose input has ended reads as an empty line.
std::string prompt_line(const Reporter& out, std::string_view text) {
  return prompt(out, text).value_or("");
}

// Whether the archive, and the script and mosaic named after the key, fit a file name under the longest
// name the pack can end up with.
bool pack_names_fit(const std::string& name) {
  const std::string longest = name + std::string(longest_version_suffix);
  return file_name_fits(longest + std::string(pack_suffix) + ".zip") &&
         file_name_fits(script_name(lua_var_name(longest)));
}

// Asks until a usable name is typed; nothing once standard input has ended.
std::optional<std::string> ask_playlist_name(const Reporter& out) {
  while (true) {
    auto typed = prompt(out, "Enter playlist name: ");
    if (!typed) return std::nullopt;
    std::string name = trim(*typed);
    if (name.empty()) {
      print(out, "ERROR: Playlist name cannot be empty\n");
      continue;
    }
    // Control characters would reach the folder name (a NUL cuts the path short) and the console. Bytes
    // typed in another encoding than UTF-8 would name a folder that yt-dlp reports under another name.
    std::string cleaned =
        remove_characters(remove_control_characters(valid_utf8(name)), pack_name_forbidden_characters);
    if (cleaned != name) print(out, "Cleaned name: " + cleaned);
    if (cleaned.empty()) {
      print(out, "ERROR: Playlist name cannot be empty\n");
      continue;
    }
    if (!pack_names_fit(cleaned)) {
      print(out, "ERROR: Playlist name too long: its archive name must fit in " + std::to_string(file_name_limit) +
                     " " + std::string(file_name_unit_text()) + "\n");
      continue;
    }
    return cleaned;
  }
}

// The archive's size for the console; 0 when it cannot be read.
std::uintmax_t archive_size(const std::filesystem::path& archive) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(long_path(archive), ec);
  return ec ? 0 : size;
}

void print_completion(const Reporter& out, const PackPaths& paths, const std::filesystem::path& archive) {
  const auto size = archive_size(archive);
  print(out, rule_line);
  print(out, "SONGCRATE COMPLETE!");
  print(out, rule_line);
  print(out, "File: " + path_utf8(archive.filename()));
  print(out, "Size: " + format_megabytes(size) + " MB");
  print(out, "Name: " + paths.final_playlist_name);
  print(out, "\nAutomatically installed in BeamNG.Drive");
  print(out, "Reload BeamNG to see your playlist!");
  print(out, rule_line);
}

// Gives back `song` from the earlier pack when it holds the song's video with all its files intact.
bool keep_from(const EarlierPack& earlier, Song& song, const PackPaths& paths) {
  if (song.id.empty()) return false;
  for (const PackedSong& packed : earlier.songs) {
    if (packed.id != song.id) continue;
    bool took_cover = false;
    std::string why;
    if (!take_packed_song(earlier, packed, song.name, paths.music_dir, paths.album_covers_dir, &took_cover, &why))
      return false;
    song.display_known = true;
    song.title = packed.title;
    song.artist = packed.artist;
    if (took_cover) song.cover = paths.album_covers_dir / utf8_path(cover_name(song.name));
    song.audio = SongStep::done;
    song.audio_file = paths.music_dir / utf8_path(song_audio_name(song.name));
    song.subwoofer_made = true;
    return true;
  }
  return false;
}

// What each song's MP3 entry records for the next run under this name: its video, title and artist.
std::map<std::string, std::string> song_records(const PlaylistRun& run) {
  std::map<std::string, std::string> comments;
  for (const Song& song : run.songs) {
    if (song.audio != SongStep::done || !song.audio_file || song.id.empty() || !song.display_known) continue;
    const std::string file = path_utf8(song.audio_file->filename());
    PackedSong packed{song.id, song.name, song.title, song.artist, song.cover.has_value()};
    comments[std::string(music_folder_in_pack) + "/" + file] = packed_song_comment(packed);
  }
  return comments;
}

// Zips the pack folder, saying what came of it when it succeeds; the archive, or why there is none.
ZipArchive zip_pack(const Reporter& out, const PackPaths& paths,
                    const std::map<std::string, std::string>& records = {}) {
  print(out, "Creating ZIP archive...");
  const ZipArchive archive = create_zip_archive(paths.base_path, paths.final_playlist_name, records);
  if (!archive.ok) return archive;
  print(out, "Created: " + path_utf8(archive.path.filename()) + " (" + format_megabytes(archive_size(archive.path)) +
                 " MB)\n");
  return archive;
}

}  // namespace

void build_pack(const RunContext& context, const std::string& playlist_name, const std::filesystem::path& mods) {
  const Reporter& out = context.out;
  const PackStructure structure = create_songcrate_structure(playlist_name, mods);
  if (structure.versioned) print(out, "Using versioned name: " + structure.paths.final_playlist_name);
  if (!structure.ok) {
    print(out, "ERROR: " + structure.error);
    return;
  }
  const PackPaths& paths = structure.paths;
  print(out, "Songcrate structure created: " + paths.final_playlist_name + "\n");

  std::string url = trim(prompt_line(out, "Enter YouTube Music playlist URL: "));
  if (url.empty()) {
    print(out, "\nNo URL provided");
    // An empty pack must not replace an archive built by an earlier run under the same name.
    const auto existing = archive_path_for(paths.base_path, paths.final_playlist_name);
    std::error_code ec;
    if (std::filesystem::exists(long_path(existing), ec)) {
      print(out, "Kept the existing " + path_utf8(existing.filename()));
      remove_directory(paths.base_path);
      return;
    }
    if (zip_pack(out, paths).ok) remove_directory(paths.base_path);
    return;
  }

  // An earlier pack under this name gives back the songs it holds, so they cost YouTube nothing.
  std::optional<EarlierPack> earlier;
  const auto earlier_archive = archive_path_for(paths.base_path, paths.final_playlist_name);
  std::error_code ec;
  if (std::filesystem::exists(long_path(earlier_archive), ec)) {
    std::string why;
    earlier = read_earlier_pack(long_path(earlier_archive), &why);
    if (!earlier) print(out, "Not reusing " + path_utf8(earlier_archive.filename()) + ": " + why);
  }
  KeepSong keep;
  if (earlier) keep = [&](Song& song) { return keep_from(*earlier, song, paths); };

  PlaylistRun run;
  download_playlist_album_covers(context, url, paths.album_covers_dir, run, keep);
  // Windows keeps an archive that is open for reading from being replaced.
  earlier.reset();
  // A playlist that could not be listed has been reported; there is nothing to download.
  if (run.listed) download_playlist_music(context, run, paths.music_dir);
  if (songs_in_pack(run) == 0) {
    // An empty pack must never replace one the user has.
    print(out, "ERROR: No song was fetched, so nothing was packed");
    remove_directory(paths.base_path);
    return;
  }
  // The game runs on Windows and its scripts are edited there.
  generate_lua_playlist(out, run, paths.songs_dir, paths.album_covers_dir, paths.final_playlist_name,
                        native_line_ending());

  const ZipArchive archive = zip_pack(out, paths, song_records(run));
  if (!archive.ok) {
    print(out, "\nERROR: Failed to create ZIP: " + archive.error);
    return;
  }
  remove_directory(paths.base_path);
  print_completion(out, paths, archive.path);
}

void run_driver(const RunContext& context) {
  const Reporter& out = context.out;
  clear_console();
  print_banner(context);
  prompt_line(out, "Press Enter to continue...");
  print(out, "");

  if (!check_and_install_dependencies(out, startup_setup_of(context.settings))) {
    print(out, "ERROR: Failed to install required packages");
    prompt_line(out, "\nPress Enter to exit...");
    return;
  }

  auto name = ask_playlist_name(out);
  if (!name) {
    // Nobody is left to answer: end without creating anything.
    print(out, "");
    return;
  }
  print(out, "\nCreating songcrate: " + *name);

  try {
    const ModsFolder mods = find_mods_folder(game_folder_inputs());
    if (const std::string line = game_folder_line(mods); !line.empty()) print(out, line);
    print(out, "");
    build_pack(context, *name, mods.folder);
  } catch (const std::exception& failure) {
    print(out, std::string("ERROR: ") + failure.what());
  }
  prompt_line(out, "\nPress Enter to exit...");
}

}  // namespace songcrate

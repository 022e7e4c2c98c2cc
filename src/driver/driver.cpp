#include "driver/driver.h"

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "common/console.h"
#include "common/settings.h"
#include "acquire/audio_pass.h"
#include "acquire/metadata_json.h"
#include "acquire/metadata_pass.h"
#include "common/text.h"
#include "pack/archive.h"
#include "pack/naming.h"
#include "platform/console.h"
#include "platform/long_path.h"
#include "playlist/lua_playlist.h"
#include "startup/checks.h"

namespace songcrate {

namespace {

void print_banner() {
  print(rule_line);
  print("   BeamNG Songcrate Creator v" + std::string(program_version));
  print("   Made by Veltrano");
  print("");
  print("   Only for Veltrano and Kormeliss Mods");
  print(rule_line);
  print("");
  print("This tool will:");
  print("  1. Download your YouTube Music playlist");
  print("  2. Create Subwoofer data");
  print("  3. ZIP the songcrate for BeamNG");
  print("");
}

// A prompt whose input has ended reads as an empty line.
std::string prompt_line(std::string_view text) {
  return prompt(text).value_or("");
}

// Asks until a usable name is typed; nothing once standard input has ended.
std::optional<std::string> ask_playlist_name() {
  while (true) {
    auto typed = prompt("Enter playlist name: ");
    if (!typed) return std::nullopt;
    std::string name = trim(*typed);
    if (name.empty()) {
      print("ERROR: Playlist name cannot be empty\n");
      continue;
    }
    // Control characters would reach the folder name (a NUL cuts the path short) and the console.
    std::string cleaned = remove_characters(remove_control_characters(name), pack_name_forbidden_characters);
    if (cleaned != name) print("Cleaned name: " + cleaned);
    if (cleaned.empty()) {
      print("ERROR: Playlist name cannot be empty\n");
      continue;
    }
    return cleaned;
  }
}

void print_completion(const PackPaths& paths, const std::filesystem::path& archive) {
  std::error_code ec;
  auto size = std::filesystem::file_size(archive, ec);
  if (ec) size = 0;
  print(rule_line);
  print("SONGCRATE COMPLETE!");
  print(rule_line);
  print("File: " + path_utf8(archive.filename()));
  print("Size: " + format_megabytes(size) + " MB");
  print("Name: " + paths.final_playlist_name);
  print("\nAutomatically installed in BeamNG.Drive");
  print("Reload BeamNG to see your playlist!");
  print(rule_line);
}

// Zips the pack folder, saying what came of it; the archive's path, or nothing when it failed.
std::optional<std::filesystem::path> zip_pack(const PackPaths& paths) {
  print("Creating ZIP archive...");
  auto archive = create_zip_archive(paths.base_path, paths.final_playlist_name);
  if (!archive) return std::nullopt;
  std::error_code ec;
  auto size = std::filesystem::file_size(long_path(*archive), ec);
  if (ec) size = 0;
  print("Created: " + path_utf8(archive->filename()) + " (" + format_megabytes(size) + " MB)\n");
  return archive;
}

void build_pack(const std::string& playlist_name) {
  const PackStructure structure = create_songcrate_structure(playlist_name);
  if (structure.versioned) print("Using versioned name: " + structure.paths.final_playlist_name);
  if (!structure.ok) {
    print("ERROR: " + structure.error);
    return;
  }
  const PackPaths& paths = structure.paths;
  print("Songcrate structure created: " + paths.final_playlist_name + "\n");

  std::string url = trim(prompt_line("Enter YouTube Music playlist URL: "));
  if (url.empty()) {
    print("\nNo URL provided");
    // An empty pack must not replace an archive built by an earlier run under the same name.
    const auto existing = archive_path_for(paths.base_path, paths.final_playlist_name);
    std::error_code ec;
    if (std::filesystem::exists(existing, ec)) {
      print("Kept the existing " + path_utf8(existing.filename()));
      remove_directory(paths.base_path);
      return;
    }
    if (zip_pack(paths)) remove_directory(paths.base_path);
    return;
  }

  // The covers pass reports its own failures; the run goes on whatever it found.
  download_playlist_album_covers(url, paths.album_covers_dir, metadata_file_path(paths.album_covers_dir));
  if (!download_playlist_music(url, paths.music_dir)) {
    print("\nERROR: Could not download music files");
    print("Make sure ffmpeg is installed");
  }
  generate_lua_playlist(paths.music_dir, paths.songs_dir, paths.album_covers_dir, paths.final_playlist_name);

  auto archive = zip_pack(paths);
  if (!archive) {
    print("\nERROR: Failed to create ZIP");
    return;
  }
  remove_directory(paths.base_path);
  print_completion(paths, *archive);
}

}  // namespace

void run_driver() {
  clear_console();
  print_banner();
  prompt_line("Press Enter to continue...");
  print("");

  if (!check_and_install_dependencies()) {
    print("ERROR: Failed to install required packages");
    prompt_line("\nPress Enter to exit...");
    return;
  }

  auto name = ask_playlist_name();
  if (!name) {
    // Nobody is left to answer: end without creating anything.
    print("");
    return;
  }
  print("\nCreating songcrate: " + *name + "\n");

  try {
    build_pack(*name);
  } catch (const std::exception& failure) {
    print(std::string("ERROR: ") + failure.what());
  }
  prompt_line("\nPress Enter to exit...");
}

}  // namespace songcrate

// The pack archive: zips the finished pack folder into the mods folder and removes the folder afterwards.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace songcrate {

// Where the archive of the pack folder goes: «mods folder»/«final name»_Songcrate.zip beside base_path;
// never fails.
std::filesystem::path archive_path_for(const std::filesystem::path& base_path,
                                       const std::string& final_playlist_name);

// libzip's text for an error code zip_open handed back, where no archive handle holds the error; never fails.
std::string zip_open_message(int code);

// An archive written, or why none was.
struct ZipArchive {
  bool ok = false;
  std::filesystem::path path;  // «mods folder»/«final name»_Songcrate.zip, when ok
  std::string error;           // what failed and the library's or the system's reason, when not ok
};

// Zips the pack folder into «mods folder»/«final name»_Songcrate.zip beside it; on failure not ok, with the
// reason in error, no partial archive left and an earlier archive of that name as it was. An interrupt
// while it writes (Ctrl+C, termination, the console window closed) ends the program the same way, once the
// partial archive is removed. Prints nothing: the stage that asked says what came of it. entry_comments gives
// an entry (named by its path in the pack, "/" between components) its ZIP comment, UTF-8, at most 65535
// bytes; a comment naming no file of the pack is left out.
ZipArchive create_zip_archive(const std::filesystem::path& base_path, const std::string& final_playlist_name,
                              const std::map<std::string, std::string>& entry_comments = {});

// True when the folder and everything in it has been deleted, false on any failure (never throws).
bool remove_directory(const std::filesystem::path& base_path);

}  // namespace songcrate

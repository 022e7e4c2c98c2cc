// How a pack is named against collisions, and its empty folder tree.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/types.h"
#include "pack/song_files.h"
#include "platform/folder_claim.h"

namespace songcrate {


// The playlist's key in the player's configuration, and the stem of the script's and the mosaic's names: the
// name lower-cased with blanks and hyphens as underscores, then made a LuaJIT identifier (every other sign
// an underscore, an underscore before a leading digit, one after a keyword); cannot fail.
std::string lua_var_name(std::string_view playlist_name);

// The longest version suffix the search for a free name gives; a found name is never longer than the name
// asked for with this added.
inline constexpr std::string_view longest_version_suffix = "_v999";

struct AvailableName {
  bool ok = false;
  std::string error;           // "Too many versions of «stem» songcrate exist (>999)" when not ok
  std::string name;            // final pack name
  std::filesystem::path path;  // «mods folder»/«name»_Songcrate
  bool versioned = false;      // a version suffix was needed
};

// Whether the pack archive at the path may be replaced by the run's (also when there is none); the name
// search passes over a name whose archive may not.
using ArchiveUsable = std::function<bool(const std::filesystem::path& archive)>;

// The first free name for `base_name` in `mods`: no entry of its pack folder's name there, no other pack
// there (a folder «x»_Songcrate or an archive «x»_Songcrate.zip, x another name) with its key, since the game
// runs only one script of a name, and an archive that `archive_usable` (when given) lets the run replace. A
// name whose pack archive is there in another letter case is that pack, and is given back as that archive
// spells it. Not ok, with the error set, when the version limit is passed.
[[nodiscard]] AvailableName find_available_name(const std::string& base_name, const std::filesystem::path& mods,
                                  const ArchiveUsable& archive_usable = {});

struct PackStructure {
  bool ok = false;
  std::string error;       // what could not be done, for the user
  PackPaths paths;         // set once the name is settled, even when a folder then fails
  bool versioned = false;  // the settled name needed a version suffix
  FolderClaim staging;     // the staging folder, held by this run from the moment it is claimed
};

// Creates the mods folder `mods` (the game's, found by pack/game_folder), settles the name (as
// find_available_name does, with `archive_usable`), claims its
// staging folder and creates the pack's three working folders there (a folder of that name that an
// unfinished run left is cleared first, since nothing in it can be trusted); not ok when `mods` is empty (no
// home folder is known), a running copy of the program holds the staging folder (which is then left as it
// is), a folder cannot be created, claimed or cleared (the error names it and the cause) or no version is
// left.
[[nodiscard]] PackStructure create_songcrate_structure(const std::string& playlist_name, const std::filesystem::path& mods,
                                         const ArchiveUsable& archive_usable = {});

// Creates the pack's three working folders; false with the folder and the cause when one cannot be created.
[[nodiscard]] bool create_pack_folders(const PackPaths& paths, std::string* error);

// The pack's working folders below `base_path`, with `final_name`, its key and its archive beside `base_path`.
PackPaths pack_paths(const std::filesystem::path& base_path, const std::string& final_name);

// Whether every name the pack gets in the mods folder, and its script's and mosaic's, fit a file name for
// `name` with the longest version suffix added; never fails.
bool pack_names_fit(const std::string& name);

}  // namespace songcrate

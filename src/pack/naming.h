// Where packs go, how a pack is named against collisions, and its empty folder tree.
#pragma once

#include <filesystem>
#include <string>

#include "common/types.h"

namespace songcrate {

// «home»/AppData/Local/BeamNG/BeamNG.drive/current/mods; throws std::runtime_error when the platform names no
// home folder.
std::filesystem::path mods_folder();

struct AvailableName {
  std::string name;            // final pack name
  std::filesystem::path path;  // «mods folder»/«name»_Songcrate
};

// The first free name for `base_name` in `mods`, printing "Using versioned name: …" when a version suffix
// was needed; throws std::runtime_error with "Too many versions of «stem» songcrate exist (>999)" when the
// version limit is passed.
AvailableName find_available_name(const std::string& base_name, const std::filesystem::path& mods);

// Creates the mods folder, settles the name and creates the pack's three working folders; throws
// std::runtime_error naming the folder and the cause when a folder cannot be created, or the version-limit
// failure of find_available_name.
PackPaths create_songcrate_structure(const std::string& playlist_name);

// The pack's working folders below `base_path`, with `final_name`.
PackPaths pack_paths(const std::filesystem::path& base_path, const std::string& final_name);

}  // namespace songcrate

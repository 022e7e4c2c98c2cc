#include "pack/song_files.h"

namespace songcrate {

std::string entry_in_pack(std::string_view folder, std::string_view name) {
  return std::string(folder) + "/" + std::string(name);
}

std::string song_audio_name(std::string_view song) {
  return std::string(song) + ".mp3";
}

std::string bass_track_stem(std::string_view song) {
  return std::string(song) + std::string(bass_track_stem_suffix);
}

std::string bass_track_name(std::string_view song) {
  return bass_track_stem(song) + ".mp3";
}

std::string amplitude_name(std::string_view song) {
  return std::string(song) + std::string(amplitude_suffix);
}

std::string cover_name(std::string_view song) {
  return std::string(song) + std::string(cover_suffix);
}

std::string pack_folder_name(std::string_view pack) {
  return std::string(pack) + std::string(pack_suffix);
}

std::string archive_name(std::string_view pack) {
  return pack_folder_name(pack) + ".zip";
}

// Never a name the search for a free pack name looks at, and no longer than the archive's name, so a pack
// name whose archive name fits fits here too.
std::string staging_folder_name(std::string_view pack) {
  return pack_folder_name(pack) + ".tmp";
}

std::string part_name(std::size_t position) {
  return std::to_string(position) + ".zip";
}

std::string mosaic_name(std::string_view key) {
  return std::string(key) + "_playlist.png";
}

std::string script_name(std::string_view key) {
  return std::string(key) + "_playlist.lua";
}

}  // namespace songcrate

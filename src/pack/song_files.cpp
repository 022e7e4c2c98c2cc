#include "pack/song_files.h"

namespace songcrate {

std::string song_audio_name(std::string_view song) {
  return std::string(song) + ".mp3";
}

std::string bass_track_name(std::string_view song) {
  return std::string(song) + std::string(bass_track_stem_suffix) + ".mp3";
}

std::string amplitude_name(std::string_view song) {
  return std::string(song) + std::string(amplitude_suffix);
}

std::string cover_name(std::string_view song) {
  return std::string(song) + std::string(cover_suffix);
}

std::string mosaic_name(std::string_view key) {
  return std::string(key) + "_playlist.png";
}

std::string script_name(std::string_view key) {
  return std::string(key) + "_playlist.lua";
}

}  // namespace songcrate

#include "acquire/metadata_json.h"

#include <nlohmann/json.hpp>

namespace songcrate {

namespace {

// nlohmann's ASCII-only form already matches the file's escapes (lower-case hex, surrogate pairs, DEL
// escaped, slash kept); only the separators between elements and after keys are laid out here.
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string metadata_file_text(const std::vector<SongMetadata>& songs) {
  std::string out = "[";
  for (std::size_t i = 0; i < songs.size(); ++i) {
    const auto& song = songs[i];
    if (i > 0) out += ", ";
    out += "{\"filename\": " + json_string(song.filename);
    out += ", \"title\": " + json_string(song.title);
    out += ", \"artist\": " + (song.artist ? json_string(*song.artist) : std::string("null"));
    out += "}";
  }
  out += "]";
  return out;
}


}  // namespace songcrate

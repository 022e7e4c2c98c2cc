#include "acquire/metadata_json.h"

#include "common/json_text.h"

namespace songcrate {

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

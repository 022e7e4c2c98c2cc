// What a song's MP3 tells the playlist script: its play length and its ID3v2 title and artist.
#pragma once

#include <filesystem>
#include <string>

namespace songcrate {

// Play length and ID3v2 texts of one song file.
struct Mp3Info {
  bool is_mp3 = false;  // an MPEG frame was found in the file
  int seconds = 180;    // the play length in whole seconds (cut); 180 when the file is not an MP3
  std::string title;    // text of the TIT2 frame, empty when there is none
  std::string artist;   // text of the TPE1 frame, empty when there is none
};

// Reads the file once (only its headers and tags: no frame is decoded); a file that cannot be read as MP3 (no MPEG frame in it, or no such file) gives
// is_mp3 false, 180 seconds and no texts.
[[nodiscard]] Mp3Info read_mp3_info(const std::filesystem::path& file_path);

// The play length in whole seconds (cut), or 180 when the file cannot be read as MP3.
[[nodiscard]] int get_mp3_duration(const std::filesystem::path& file_path);

}  // namespace songcrate

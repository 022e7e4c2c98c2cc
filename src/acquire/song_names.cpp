#include "acquire/song_names.h"

#include <set>

#include "acquire/record_fields.h"
#include "base/text.h"
#include "pack/song_files.h"

namespace songcrate {

namespace {

// The name's start that leaves `ending` room for the longest ending of a song file.
std::string fitting_start(const std::string& name, std::size_t ending, FileNameUnit unit) {
  return trim(file_name_start(name, file_name_limit - longest_song_file_ending.size() - ending, unit));
}

}  // namespace

std::vector<std::string> song_file_names(const nlohmann::json& entries, bool reserve_device_names,
                                         FileNameUnit unit) {
  std::vector<std::string> names;
  if (!entries.is_array()) return names;
  // Compared without letter case: Windows takes Home.mp3 and HOME.mp3 for one file.
  std::set<std::string> given;
  for (std::size_t idx = 1; idx <= entries.size(); ++idx) {
    const std::string title = non_empty_text(entries[idx - 1], "title");
    std::string name = clean_filename(title);
    if (name.empty()) name = std::string(untitled_song_prefix) + std::to_string(idx);
    name = fitting_start(name, 0, unit);
    if (reserve_device_names && is_reserved_device_name(name)) name = "_" + name;
    // A name ending in _bass would pass for another song's bass track.
    std::string candidate = name;
    for (int suffix = 2; given.count(to_lower(candidate)) != 0 || to_lower(candidate).ends_with(bass_track_stem_suffix); ++suffix) {
      const std::string ending = "_" + std::to_string(suffix);
      candidate = fitting_start(name, ending.size(), unit) + ending;
    }
    given.insert(to_lower(candidate));
    names.push_back(candidate);
  }
  return names;
}

}  // namespace songcrate

// The song file name of every playlist entry, decided once from the flat listing for both passes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "pack/song_files.h"
#include "platform/file_names.h"

namespace songcrate {

// The song file name of an entry whose title cleans to nothing: this and its position in the listing.
inline constexpr std::string_view untitled_song_prefix = "song_";

// The longest ending a song's files add to its name, so the one a song file name must leave room for.
inline constexpr std::string_view longest_song_file_ending = amplitude_suffix;

// One song file name per entry of the listing, in listing order: the cleaned entry title, "song_«idx»" when
// that is empty, cut between code points so that it fits a file name with longest_song_file_ending added
// (lengths in `unit`), an underscore before a device name where the platform reserves them, and "_2", "_3",
// … (the name cut further to make room) when it would equal an earlier entry's name or end in "_bass"
// (letter case ignored). Entries without a usable title count as untitled; a listing that is not a list
// gives no names. Never fails.
std::vector<std::string> song_file_names(const nlohmann::json& entries,
                                         bool reserve_device_names = device_names_reserved(),
                                         FileNameUnit unit = file_name_unit());

}  // namespace songcrate

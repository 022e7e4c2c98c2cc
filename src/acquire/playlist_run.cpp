#include "acquire/playlist_run.h"

#include "acquire/record_fields.h"
#include "acquire/song_names.h"
#include "base/tool_messages.h"
#include "base/types.h"
#include "tools/extractor.h"

namespace songcrate {

namespace {

using nlohmann::json;

// A private or deleted video keeps its place in a listing under a stand-in title and without a duration;
// asking for it again can only fail. An availability that calls it public or unlisted overrides the title.
bool listed_as_gone(const json& entry) {
  if (!entry.is_object()) return false;
  const std::string title = non_empty_text(entry, "title");
  if (title != "[Private video]" && title != "[Deleted video]") return false;
  const json* duration = record_field(entry, "duration");
  if (duration != nullptr && !duration->is_null()) return false;
  const std::string availability = non_empty_text(entry, "availability");
  return availability != "public" && availability != "unlisted";
}

Song song_of_entry(const json& entry, std::size_t position, const std::string& name,
                   const std::string& video_page_base) {
  Song song;
  song.position = position;
  song.name = name;
  song.id = non_empty_text(entry, "id");
  const std::string key = song.id.empty() ? non_empty_text(entry, "url") : song.id;
  song.has_line = !(key.empty() && entry.is_object());
  song.address = key.rfind("http", 0) == 0 ? key : video_page_base + key;
  auto shown = text_field(entry, "title", std::string(unknown_name));
  auto listed = text_field(entry, "title", std::string(untitled_song_prefix) + std::to_string(position));
  song.readable = entry.is_object() && !key.empty() && shown && listed;
  song.gone = listed_as_gone(entry);
  if (song.gone) song.unavailable = gone_entry_reason(non_empty_text(entry, "title"));
  if (shown) song.shown = *shown;
  if (listed) song.listed_title = *listed;
  return song;
}

}  // namespace

bool listing_short(const PlaylistRun& run) {
  return run.playlist_count > run.listed_entries;
}

PlaylistRun playlist_run_of(const json& listing, const std::string& video_page_base) {
  PlaylistRun run;
  const json* entries = record_field(listing, "entries");
  if (entries == nullptr || entries->is_null()) {
    // A single video's address: the flat listing described that video in full.
    const std::string id = non_empty_text(listing, "id");
    if (id.empty()) {
      run.error = "Could not find playlist entries";
      return run;
    }
    const json entry = {{"id", id}, {"title", listing.value("title", json())}};
    run.listed = true;
    run.title = text_field(listing, "title", std::string(unknown_name)).value_or(std::string(unknown_name));
    run.songs.push_back(song_of_entry(entry, 1, song_file_names(json::array({entry})).front(), video_page_base));
    run.songs.back().record = listing;
    run.listed_entries = 1;
    return run;
  }
  if (!entries->is_array()) {
    run.error = "The playlist's entries are not a list";
    return run;
  }
  run.listed = true;
  run.title = text_field(listing, "title", std::string(unknown_name)).value_or(std::string(unknown_name));
  run.playlist_id = non_empty_text(listing, "id");
  const std::vector<std::string> names = song_file_names(*entries);
  for (std::size_t idx = 1; idx <= entries->size(); ++idx) {
    run.songs.push_back(song_of_entry((*entries)[idx - 1], idx, names[idx - 1], video_page_base));
  }
  run.listed_entries = run.songs.size();
  const json* count = record_field(listing, "playlist_count");
  if (count != nullptr && count->is_number_unsigned()) run.playlist_count = count->get<std::size_t>();
  return run;
}

PlaylistRun list_playlist(const std::string& url, const RunSettings& settings) {
  ExtractorOptions options;
  options.silence_limit = settings.extractor_silence_limit;
  options.flat_listing = true;
  options.ignore_errors = false;
  const ExtractorResult listing = extractor_describe(options, url);
  PlaylistRun run;
  if (listing.ok) {
    run = playlist_run_of(listing.record, settings.video_page_base);
  } else {
    run.error = listing.error;
  }
  run.asked = true;
  return run;
}

std::vector<const Song*> songs_of_pack(const PlaylistRun& run) {
  std::vector<const Song*> songs;
  for (const Song& song : run.songs) {
    // The script names each song's bass track and amplitude file: a song without them is not in the pack.
    if (song.audio == SongStep::done && song.subwoofer_made && (song.audio_file || !song.kept_from.empty()))
      songs.push_back(&song);
  }
  return songs;
}

std::size_t songs_in_pack(const PlaylistRun& run) {
  return songs_of_pack(run).size();
}

bool has_own_cover(const Song& song) {
  return song.cover.has_value();
}

}  // namespace songcrate

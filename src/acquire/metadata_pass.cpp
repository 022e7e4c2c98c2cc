#include "acquire/metadata_pass.h"

#include <chrono>
#include <exception>
#include <optional>

#include <nlohmann/json.hpp>

#include "acquire/metadata_json.h"
#include "acquire/record_fields.h"
#include "acquire/song_names.h"
#include "common/console.h"
#include "common/files.h"
#include "common/http.h"
#include "common/settings.h"
#include "common/text.h"
#include "playlist/cover_image.h"
#include "tools/extractor.h"

namespace songcrate {

namespace {

using nlohmann::json;

constexpr HttpLimits probe_limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};


// Titles are cut to this many characters on an entry's console line.
constexpr std::size_t entry_line_title_cut = 50;

// Sets the artist shown in the game: nothing (null in the metadata file) only when the video names an
// uploader field without a value; false when that field holds something that is not text.
bool display_artist(const json& video, std::optional<std::string>* artist) {
  for (const char* key : {"artist", "creator"}) {
    auto text = non_empty_text(video, key);
    if (!text.empty()) {
      *artist = text;
      return true;
    }
  }
  const json* uploader = record_field(video, "uploader");
  if (uploader == nullptr) {
    *artist = std::string(unknown_name);
  } else if (uploader->is_null()) {
    artist->reset();
  } else if (uploader->is_string()) {
    *artist = uploader->get<std::string>();
  } else {
    return false;
  }
  return true;
}

bool square_and_large(const json& thumbnail) {
  const json* width = record_field(thumbnail, "width");
  const json* height = record_field(thumbnail, "height");
  if (width == nullptr || height == nullptr || !width->is_number() || !height->is_number()) return false;
  double w = width->get<double>();
  double h = height->get<double>();
  return w != 0 && h != 0 && w == h && w >= 480;
}

// The cover image address, empty when the video offers none; nothing when the chosen thumbnail record has
// no usable address.
std::optional<std::string> choose_cover_address(const json& video, const std::string& id) {
  const json* listed = record_field(video, "thumbnails");
  const json empty = json::array();
  const json& thumbnails = (listed != nullptr && listed->is_array()) ? *listed : empty;

  if (!thumbnails.empty()) {
    for (const auto& thumbnail : thumbnails) {
      if (!square_and_large(thumbnail)) continue;
      const json* url = record_field(thumbnail, "url");
      if (url == nullptr || !url->is_string()) return std::nullopt;
      return url->get<std::string>();
    }
    // The service's own stills are often square-cropped album art when the listed ones are not.
    if (!id.empty()) {
      for (const char* name : {"/maxresdefault.jpg", "/sddefault.jpg", "/hqdefault.jpg"}) {
        std::string candidate = std::string(thumbnail_base) + id + name;
        auto probe = http_head(candidate, probe_limits);
        if (probe.completed && probe.status == 200) return candidate;
      }
    }
    for (auto it = thumbnails.rbegin(); it != thumbnails.rend(); ++it) {
      auto url = non_empty_text(*it, "url");
      if (!url.empty()) return url;
    }
  }
  return non_empty_text(video, "thumbnail");
}

// One entry that has its own console line, in playlist order.
struct CoverTurn {
  std::size_t idx = 0;
  std::string id;       // the entry's id, or its address when it has none
  std::string address;  // what is described
  std::string shown;    // the title on the console line
  bool unreadable = false;  // its line is only " ERROR"
};

// Handles a described video up to the end of its console line; gives false when something failed that the
// line's own outcomes (FAILED, NO THUMBNAIL) do not cover.
bool handle_video(const json& video, const CoverTurn& turn, const std::string& filename,
                  const std::filesystem::path& album_covers_dir, std::vector<SongMetadata>& songs) {
  if (!video.is_object()) return false;
  auto title = text_field(video, "title", std::string(untitled_song_prefix) + std::to_string(turn.idx));
  std::optional<std::string> artist;
  if (!title || !display_artist(video, &artist)) return false;
  std::string display_title = non_empty_text(video, "track");
  if (display_title.empty()) display_title = *title;

  SongMetadata song{filename, display_title, artist};
  songs.push_back(song);

  auto address_of_cover = choose_cover_address(video, turn.id);
  if (!address_of_cover) return false;
  if (address_of_cover->empty()) {
    write(" NO THUMBNAIL\n");
    return true;
  }
  auto outcome = download_cover(*address_of_cover, album_covers_dir / utf8_path(song.filename + "_art.png"),
                                cover_limits);
  if (outcome == CoverOutcome::failed) return false;
  write(outcome == CoverOutcome::refused ? " FAILED\n" : " OK\n");
  return true;
}

// The entries that get a console line; those without id and address get none but keep their number.
std::vector<CoverTurn> cover_turns(const json& entries) {
  std::vector<CoverTurn> turns;
  for (std::size_t idx = 1; idx <= entries.size(); ++idx) {
    const json& entry = entries[idx - 1];
    CoverTurn turn;
    turn.idx = idx;
    turn.id = non_empty_text(entry, "id");
    if (turn.id.empty()) turn.id = non_empty_text(entry, "url");
    if (turn.id.empty() && entry.is_object()) continue;
    auto shown = text_field(entry, "title", std::string(unknown_name));
    turn.unreadable = turn.id.empty() || !shown;
    if (shown) turn.shown = *shown;
    turn.address = turn.id.rfind("http", 0) == 0 ? turn.id : std::string(video_page_base) + turn.id;
    turns.push_back(std::move(turn));
  }
  return turns;
}

bool describes_turn(const json& record, const CoverTurn& turn) {
  return non_empty_text(record, "id") == turn.id || non_empty_text(record, "original_url") == turn.address ||
         non_empty_text(record, "webpage_url") == turn.address;
}

// Walks the turns in order while one extractor run describes all their videos: a turn's line is opened
// when its turn comes and closed when its record, or its failure, arrives.
struct CoversWalk {
  const std::vector<CoverTurn>& turns;
  const std::vector<std::string>& names;
  std::size_t count;
  const ExtractorOptions& options;
  const std::filesystem::path& album_covers_dir;
  std::vector<SongMetadata>& songs;
  std::size_t next = 0;  // the turn whose line is open (or is opened next)

  void open_next() {
    while (next < turns.size() && turns[next].unreadable) {
      write(" ERROR\n");
      ++next;
    }
    if (next == turns.size()) return;
    const CoverTurn& turn = turns[next];
    write("[" + std::to_string(turn.idx) + "/" + std::to_string(count) + "] " +
          console_text(first_code_points(turn.shown, entry_line_title_cut)) + "...");
    flush_output();
  }

  void close_with(const json& video) {
    const CoverTurn& turn = turns[next];
    bool handled = false;
    try {
      handled = handle_video(video, turn, names[turn.idx - 1], album_covers_dir, songs);
    } catch (const std::exception&) {
      handled = false;
    }
    if (!handled) write(" ERROR\n");
    ++next;
    open_next();
  }

  // The open turn got no record: its video is described again alone, with the "best" format.
  void retry_open_turn() {
    ExtractorOptions fallback = options;
    fallback.format = fallback_format;
    auto described = extractor_describe(fallback, turns[next].address);
    if (described.ok) return close_with(described.record);
    write(" SKIPPED\n");
    ++next;
    open_next();
  }

  // The first open-or-later turn that `matches`, nothing when none does.
  template <typename Match>
  std::optional<std::size_t> find_turn(Match matches) const {
    for (std::size_t k = next; k < turns.size(); ++k) {
      if (!turns[k].unreadable && matches(turns[k])) return k;
    }
    return std::nullopt;
  }

  void on_record(const json& record) {
    auto found = find_turn([&](const CoverTurn& turn) { return describes_turn(record, turn); });
    if (!found) return;
    while (next < *found) retry_open_turn();
    close_with(record);
  }

  void on_failure(const std::string& id) {
    auto found = find_turn([&](const CoverTurn& turn) { return !id.empty() && turn.id == id; });
    const std::size_t failed_turn = found ? *found : next;
    while (next <= failed_turn && next < turns.size()) retry_open_turn();
  }

  void finish() {
    while (next < turns.size()) retry_open_turn();
  }
};

}  // namespace

CoverOutcome download_cover(const std::string& url, const std::filesystem::path& file, const CoverLimits& limits) {
  long status = 0;
  const bool saved = write_file_from(file, [&](const FileSink& sink) {
    std::uintmax_t received = 0;
    HttpStreamHandlers handlers;
    handlers.on_headers = [&](long answered, const HttpHeaders&) { status = answered; };
    handlers.on_chunk = [&](std::string_view chunk) {
      // The body of a refusal is of no use; an image past the limit would only bloat the pack.
      if (status != 200) return false;
      received += chunk.size();
      return received <= limits.max_bytes && sink(chunk);
    };
    const HttpResponse response = http_get_streamed(url, limits.http, handlers, HttpTrust{false, https_ca_file});
    return response.completed && status == 200;
  }, cover_acceptable);
  if (saved) return CoverOutcome::saved;
  return status != 0 && status != 200 ? CoverOutcome::refused : CoverOutcome::failed;
}

CoversPassResult download_playlist_album_covers(
    const std::string& url, const std::filesystem::path& album_covers_dir, const std::filesystem::path& metadata_file) {
  std::vector<SongMetadata> songs;
  print("\nFetching playlist information...");

  ExtractorOptions options;
  options.quiet = true;
  options.no_warnings = true;
  options.flat_listing = true;
  options.ignore_errors = false;  // a failed description must be told apart to retry it

  auto playlist = extractor_describe(options, url);
  if (!playlist.ok) {
    print("ERROR: " + console_text(playlist.error));
    return {false, songs};
  }
  const json* entries = record_field(playlist.record, "entries");
  if (entries == nullptr || entries->is_null()) {
    print("ERROR: Could not find playlist entries");
    return {false, songs};
  }
  if (!entries->is_array()) {
    print("ERROR: The playlist's entries are not a list");
    return {false, songs};
  }
  auto playlist_title = text_field(playlist.record, "title", std::string(unknown_name));
  std::size_t count = entries->size();
  print("Found " + std::to_string(count) + " songs: " + console_text(playlist_title.value_or(std::string(unknown_name))) + "\n");
  const std::vector<std::string> names = song_file_names(*entries);

  const std::vector<CoverTurn> turns = cover_turns(*entries);
  std::vector<std::string> addresses;
  for (const auto& turn : turns) {
    if (!turn.unreadable) addresses.push_back(turn.address);
  }
  CoversWalk walk{turns, names, count, options, album_covers_dir, songs};
  walk.open_next();
  if (!addresses.empty()) {
    // One run describes every video; errors are ignored so that it goes past a failed one.
    ExtractorOptions batch = options;
    batch.ignore_errors = true;
    BatchHandlers handlers;
    handlers.on_record = [&](const json& record) { walk.on_record(record); };
    handlers.on_failure = [&](const std::string& id, const std::string&) { walk.on_failure(id); };
    extractor_describe_each(batch, addresses, album_covers_dir / "addresses.txt", handlers);
  }
  walk.finish();

  print("\nAlbum covers downloaded\n");
  if (!write_file_bytes(metadata_file, metadata_file_text(songs))) {
    print("ERROR: Could not write " + path_utf8(metadata_file));
    return {false, songs};
  }
  return {true, songs};
}

}  // namespace songcrate

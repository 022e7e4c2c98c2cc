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
#include "tools/extractor.h"

namespace songcrate {

namespace {

using nlohmann::json;

constexpr HttpLimits probe_limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};


// The artist shown in the game: nothing (null in the metadata file) only when the video names an uploader
// field without a value; no answer at all when the field holds something that is not text.
std::optional<std::optional<std::string>> display_artist(const json& video) {
  for (const char* key : {"artist", "creator"}) {
    auto text = non_empty_text(video, key);
    if (!text.empty()) return std::optional<std::string>(text);
  }
  const json* uploader = record_field(video, "uploader");
  if (uploader == nullptr) return std::optional<std::string>("Unknown");
  if (uploader->is_null()) return std::optional<std::string>();
  if (!uploader->is_string()) return std::nullopt;
  return std::optional<std::string>(uploader->get<std::string>());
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

// Handles one playlist entry up to the end of its console line; gives false when something failed that the
// line's own outcomes (SKIPPED, FAILED, NO THUMBNAIL) do not cover.
bool fetch_entry(const json& entry, std::size_t idx, std::size_t count, const std::string& filename,
                 const ExtractorOptions& options, const std::filesystem::path& album_covers_dir,
                 std::vector<SongMetadata>& songs) {
  std::string id = non_empty_text(entry, "id");
  if (id.empty()) id = non_empty_text(entry, "url");
  if (id.empty()) {
    if (!entry.is_object()) return false;
    return true;  // nothing to describe; the entry keeps its place in the numbering
  }

  auto shown = text_field(entry, "title", "Unknown");
  if (!shown) return false;
  write("[" + std::to_string(idx) + "/" + std::to_string(count) + "] " +
        console_text(first_code_points(*shown, 50)) + "...");
  flush_output();

  std::string address = id.rfind("http", 0) == 0 ? id : std::string(video_page_base) + id;
  auto described = extractor_describe(options, address);
  if (!described.ok) {
    ExtractorOptions fallback = options;
    fallback.format = "best";
    described = extractor_describe(fallback, address);
    if (!described.ok) {
      write(" SKIPPED\n");
      return true;
    }
  }
  const json& video = described.record;
  if (!video.is_object()) return false;

  auto title = text_field(video, "title", "song_" + std::to_string(idx));
  auto artist = display_artist(video);
  if (!title || !artist) return false;
  std::string display_title = non_empty_text(video, "track");
  if (display_title.empty()) display_title = *title;

  SongMetadata song{filename, display_title, *artist};
  songs.push_back(song);

  auto address_of_cover = choose_cover_address(video, id);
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
    const HttpResponse response = http_get_streamed(url, limits.http, handlers);
    return response.completed && status == 200;
  });
  if (saved) return CoverOutcome::saved;
  return status != 0 && status != 200 ? CoverOutcome::refused : CoverOutcome::failed;
}

std::pair<bool, std::vector<SongMetadata>> download_playlist_album_covers(
    const std::string& url, const std::filesystem::path& album_covers_dir) {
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
  auto playlist_title = text_field(playlist.record, "title", "Unknown");
  std::size_t count = entries->size();
  print("Found " + std::to_string(count) + " songs: " + console_text(playlist_title.value_or("Unknown")) + "\n");
  const std::vector<std::string> names = song_file_names(*entries);

  for (std::size_t idx = 1; idx <= count; ++idx) {
    bool handled = false;
    try {
      handled = fetch_entry((*entries)[idx - 1], idx, count, names[idx - 1], options, album_covers_dir, songs);
    } catch (const std::exception&) {
      handled = false;
    }
    if (!handled) write(" ERROR\n");
  }

  print("\nAlbum covers downloaded\n");
  auto metadata_path = metadata_file_path(album_covers_dir);
  if (!write_file_bytes(metadata_path, metadata_file_text(songs))) {
    print("ERROR: Could not write " + path_utf8(metadata_path));
    return {false, songs};
  }
  return {true, songs};
}

}  // namespace songcrate

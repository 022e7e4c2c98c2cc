#include "acquire/metadata_pass.h"

#include <chrono>
#include <exception>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "acquire/batch_walk.h"
#include "acquire/record_fields.h"
#include "acquire/song_names.h"
#include "common/console.h"
#include "common/files.h"
#include "common/http.h"
#include "common/run_context.h"
#include "base/text.h"
#include "pack/song_files.h"
#include "pack/cover_image.h"
#include "tools/extractor.h"

namespace songcrate {

namespace {

using nlohmann::json;

constexpr HttpLimits probe_limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};


// Titles are cut to this many characters on an entry's console line.
constexpr std::size_t entry_line_title_cut = 50;

// Sets the artist shown in the game: nothing (the script then shows "Unknown") only when the video names an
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
std::optional<std::string> choose_cover_address(const json& video, const std::string& id,
                                                const std::string& thumbnail_base) {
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
        std::string candidate = thumbnail_base + id + name;
        auto probe = http_head(candidate, probe_limits);
        if (probe.ok && probe.status == 200) return candidate;
      }
    }
    for (auto it = thumbnails.rbegin(); it != thumbnails.rend(); ++it) {
      auto url = non_empty_text(*it, "url");
      if (!url.empty()) return url;
    }
  }
  return non_empty_text(video, "thumbnail");
}

// Reads a described video into its song and saves its cover, up to the end of its console line; false when
// something failed that the line's own outcomes (FAILED, NO THUMBNAIL) do not cover.
bool handle_video(const RunContext& context, const json& video, Song& song,
                  const std::filesystem::path& album_covers_dir) {
  if (!video.is_object()) return false;
  auto title = text_field(video, "title", std::string(untitled_song_prefix) + std::to_string(song.position));
  std::optional<std::string> artist;
  if (!title || !display_artist(video, &artist)) return false;
  std::string display_title = non_empty_text(video, "track");
  if (display_title.empty()) display_title = *title;

  song.record = video;
  if (song.id.empty()) song.id = non_empty_text(video, "id");
  song.display_known = true;
  song.title = display_title;
  song.artist = artist;

  auto address_of_cover =
      choose_cover_address(video, song.id.empty() ? song.address : song.id, context.settings.thumbnail_base);
  if (!address_of_cover) return false;
  if (address_of_cover->empty()) {
    write(context.out, " NO THUMBNAIL\n");
    return true;
  }
  const auto cover = album_covers_dir / utf8_path(cover_name(song.name));
  auto outcome = download_cover(*address_of_cover, cover, cover_limits, context.settings.https_ca_file);
  if (outcome == CoverOutcome::failed) return false;
  if (outcome == CoverOutcome::saved) song.cover = cover;
  write(context.out, outcome == CoverOutcome::refused ? " FAILED\n" : " OK\n");
  return true;
}

bool describes(const json& record, const Song& song) {
  return (!song.id.empty() && non_empty_text(record, "id") == song.id) ||
         non_empty_text(record, "original_url") == song.address || non_empty_text(record, "webpage_url") == song.address;
}

// Walks the songs in playlist order while one extractor run describes the videos of `batch`: a song's line
// is opened when its turn comes and closed when its record, or its failure, arrives. Songs taken back from
// the earlier pack get their line as the walk passes them.
struct CoversWalk {
  const RunContext& context;
  PlaylistRun& run;
  const std::vector<std::size_t>& batch;  // the songs being described, in order
  const std::filesystem::path& album_covers_dir;
  // Songs whose video an earlier entry also lists, each with that entry's index: they take its description.
  const std::map<std::size_t, std::size_t>& listed_before;
  std::size_t shown = 0;  // songs before this one have their line written
  bool stop = false;      // YouTube refused: nothing more is asked

  std::string position(const Song& song) const {
    return "[" + std::to_string(song.position) + "/" + std::to_string(run.songs.size()) + "] ";
  }

  // Writes the lines of the songs before `until` that are not described in this run, then opens the line
  // of song `until` when it is one (and nothing has been refused).
  void show_up_to(std::size_t until) {
    for (; shown < until && shown < run.songs.size(); ++shown) {
      const Song& song = run.songs[shown];
      if (song.source == SongSource::kept) {
        write(context.out,
              position(song) + console_text(first_code_points(song.shown, entry_line_title_cut)) + "... KEPT\n");
      } else if (song.has_line && !song.readable && !stop) {
        write(context.out, " ERROR\n");
      } else if (const auto first = listed_before.find(shown); first != listed_before.end()) {
        if (!stop) take_description_of(first->second);
      } else if (song.has_line && song.readable && !song.record.is_null() && !stop) {
        // Described by the listing itself.
        open_line(song);
        close_line(shown, song.record);
      }
    }
    if (until < run.songs.size() && !stop) open_line(run.songs[until]);
  }

  // Song `shown` lists the video of the earlier song `first`, already described or given up on.
  void take_description_of(std::size_t first) {
    open_line(run.songs[shown]);
    const json& described = run.songs[first].record;
    if (described.is_null()) {
      write(context.out, " SKIPPED\n");
    } else {
      close_line(shown, described);
    }
  }

  void open_line(const Song& song) {
    write(context.out, position(song) + console_text(first_code_points(song.shown, entry_line_title_cut)) + "...");
    flush_output(context.out);
  }

  void close_line(std::size_t index, const json& video) {
    bool handled = false;
    try {
      handled = handle_video(context, video, run.songs[index], album_covers_dir);
    } catch (const std::exception&) {
      handled = false;
    }
    if (!handled) write(context.out, " ERROR\n");
  }

  void refused(std::size_t index, Refusal refusal) {
    stop = true;
    run.refusal = refusal;
    run.refused_at = index;
  }

  // Its video failed, or got no answer: described once more alone, with the "best" format, unless YouTube
  // refused.
  void retry_alone(std::size_t index, const std::string& message) {
    Song& song = run.songs[index];
    if (const Refusal refusal = refusal_in(message); refusal != Refusal::none) refused(index, refusal);
    if (!stop) {
      ExtractorOptions fallback = describe_options(context.settings);
      fallback.format = fallback_format;
      auto described = extractor_describe(fallback, song.address);
      if (described.ok) return close_line(index, described.record);
      if (const Refusal refusal = refusal_in(described.error); refusal != Refusal::none) refused(index, refusal);
    }
    write(context.out, " SKIPPED\n");
  }

  void close(std::size_t turn, TurnEnd end, const std::string& message, const json* record) {
    const std::size_t index = batch[turn];
    // Once YouTube refused, what still arrives is dropped: nothing after the refused song is used.
    if (!stop) {
      if (end == TurnEnd::answered && record != nullptr) {
        close_line(index, *record);
      } else {
        retry_alone(index, message);
      }
    }
    shown = index + 1;
    show_up_to(turn + 1 < batch.size() ? batch[turn + 1] : run.songs.size());
  }

  static ExtractorOptions describe_options(const RunSettings& settings) {
    ExtractorOptions options;
    options.silence_limit = settings.extractor_silence_limit;
    options.quiet = true;
    // YouTube's refusal may come as a warning, before the video fails with another message.
    options.no_warnings = false;
    options.flat_listing = true;
    options.ignore_errors = false;  // a failed description must be told apart to retry it
    return options;
  }
};

}  // namespace

CoverOutcome download_cover(const std::string& url, const std::filesystem::path& file, const CoverLimits& limits,
                            const std::string& ca_file) {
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
    const HttpResponse response = http_get_streamed(url, limits.http, handlers, HttpTrust{false, ca_file});
    return response.ok && status == 200;
  }, cover_acceptable);
  if (saved) return CoverOutcome::saved;
  return status != 0 && status != 200 ? CoverOutcome::refused : CoverOutcome::failed;
}

std::string refusal_stop_line(const PlaylistRun& run) {
  std::size_t missing = 0;
  for (std::size_t i = run.refused_at; i < run.songs.size(); ++i) {
    if (run.songs[i].source != SongSource::kept) ++missing;
  }
  if (run.refusal == Refusal::bot_check) {
    return "STOPPED: YouTube asks this session to confirm it is not a bot. " + std::to_string(missing) +
           " songs were not fetched; run again with the same name later to add them, or see the README on cookies.";
  }
  return "STOPPED: YouTube has rate-limited this session. " + std::to_string(missing) +
         " songs were not fetched; run again with the same name in an hour to add them.";
}


bool download_playlist_album_covers(const RunContext& context, const std::string& url,
                                    const std::filesystem::path& album_covers_dir, PlaylistRun& run,
                                    const KeepSong& keep) {
  const Reporter& out = context.out;
  print(out, "\nFetching playlist information...");
  run = list_playlist(url, context.settings);
  if (!run.listed) {
    print(out, "ERROR: " + console_text(run.error));
    return false;
  }
  print(out, "Found " + std::to_string(run.songs.size()) + " songs: " + console_text(run.title) + "\n");

  std::vector<std::size_t> batch;
  std::vector<std::string> addresses;
  // A video listed twice is asked about once: YouTube counts every question against the session.
  std::map<std::string, std::size_t> first_listing;
  std::map<std::size_t, std::size_t> listed_before;
  for (std::size_t i = 0; i < run.songs.size(); ++i) {
    Song& song = run.songs[i];
    if (!song.has_line || !song.readable) continue;
    if (keep && keep(song)) {
      song.source = SongSource::kept;
      continue;
    }
    if (!song.record.is_null()) continue;
    if (!song.id.empty()) {
      const auto [first, added] = first_listing.emplace(song.id, i);
      if (!added) {
        listed_before[i] = first->second;
        continue;
      }
    }
    batch.push_back(i);
    addresses.push_back(song.address);
  }

  CoversWalk walk{context, run, batch, album_covers_dir, listed_before};
  walk.show_up_to(batch.empty() ? run.songs.size() : batch.front());
  if (!batch.empty()) {
    BatchWalk turns;
    turns.count = batch.size();
    const json* arrived = nullptr;
    turns.close = [&](std::size_t turn, TurnEnd end, const std::string& message) {
      walk.close(turn, end, message, end == TurnEnd::answered ? arrived : nullptr);
    };
    // One run describes every video; errors are ignored so that it goes past a failed one.
    ExtractorOptions options = CoversWalk::describe_options(context.settings);
    options.ignore_errors = true;
    BatchHandlers handlers;
    handlers.on_record = [&](const json& record) {
      auto turn = walk_find(turns, [&](std::size_t k) { return describes(record, run.songs[batch[k]]); });
      if (!turn) return;
      arrived = &record;
      walk_answered(turns, *turn);
      arrived = nullptr;
    };
    // A line that names no video is about the current one.
    const auto video_of = [&](const std::string& id) {
      return id.empty() && turns.next < batch.size() ? run.songs[batch[turns.next]].id : id;
    };
    WarnedRefusals warned;
    handlers.on_warning = [&](const std::string& id, const std::string& message) {
      note_warning(warned, video_of(id), message);
    };
    handlers.on_failure = [&](const std::string& id, const std::string& message) {
      walk_failed(turns, walk_find(turns, [&](std::size_t k) { return !id.empty() && run.songs[batch[k]].id == id; }),
                  failure_message(warned, video_of(id), message));
    };
    handlers.stop = [&] { return walk.stop; };
    const ExtractorResult described = extractor_describe_each(options, addresses, album_covers_dir / "addresses.txt", handlers);
    walk_ended(turns, described.ok ? std::string() : described.error);
  }
  if (run.refusal != Refusal::none) print(out, refusal_stop_line(run));
  print(out, "\nAlbum covers downloaded\n");
  return true;
}

}  // namespace songcrate

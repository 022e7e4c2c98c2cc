#include "acquire/metadata_pass.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

#include "acquire/batch_walk.h"
#include "acquire/record_fields.h"
#include "acquire/song_feed.h"
#include "acquire/song_ledger.h"
#include "acquire/song_names.h"
#include "common/console.h"
#include "common/files.h"
#include "common/http.h"
#include "common/run_context.h"
#include "base/text.h"
#include "base/tool_messages.h"
#include "pack/song_files.h"
#include "pack/cover_image.h"
#include "tools/extractor.h"

namespace songcrate {

namespace {

using nlohmann::json;

constexpr HttpLimits probe_limits{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000)};


// Titles are cut to this many characters on an entry's console line.
constexpr std::size_t entry_line_title_cut = 50;
// A failure's reason is cut to this many: a few words (the network library's own take up to a hundred).
constexpr std::size_t error_reason_cut = 120;

// A skipped video's reason is cut to this many: a few words on the line.
constexpr std::size_t skip_reason_cut = 80;

// Why an entry whose record is not what a description holds fails.
constexpr const char* unreadable_description = "its description could not be read";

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

// Reads a described video into its song and saves its cover, up to the end of its console line; false, with
// the reason in `why`, when something failed that the line's own outcomes (FAILED, NO THUMBNAIL) do not cover.
bool handle_video(const RunContext& context, const json& video, Song& song,
                  const std::filesystem::path& album_covers_dir, std::string* why) {
  *why = unreadable_description;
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
  std::string bytes;
  auto outcome = download_cover(*address_of_cover, cover, cover_limits, context.settings.https_ca_file, why, &bytes);
  if (outcome == CoverOutcome::failed) return false;
  if (outcome == CoverOutcome::saved) song.cover = std::move(bytes);
  write(context.out, outcome == CoverOutcome::refused ? " FAILED\n" : " OK\n");
  return true;
}

// The end of a skipped song's line, with why when something said it.
std::string skipped_end(const std::string& why) {
  if (why.empty()) return " SKIPPED\n";
  return " SKIPPED: " + console_text(first_code_points(why, skip_reason_cut)) + "\n";
}

// The end of a line whose entry failed, with why in a few words.
std::string error_end(const std::string& why) {
  return " ERROR: " + console_text(first_code_points(why, error_reason_cut)) + "\n";
}

bool describes(const json& record, const Song& song) {
  return (!song.id.empty() && non_empty_text(record, "id") == song.id) ||
         non_empty_text(record, "original_url") == song.address || non_empty_text(record, "webpage_url") == song.address;
}

// Ends one turn of a describing run: with the video's record when it was answered.
using TurnClose = std::function<void(std::size_t turn, TurnEnd end, const std::string& message, const json* record)>;

// Describes the songs of `batch` in one extractor run, in order, ending each turn through `close`; errors
// are ignored so that the run goes past a failed video, and `stop` ends it. What the run's lines say of
// causes that fail every song goes into `signs`.
void describe_in_one_run(const PlaylistRun& run, RunSigns& signs, const std::vector<std::size_t>& batch,
                         ExtractorOptions options,
                         const std::filesystem::path& batch_file, const TurnClose& close,
                         const std::function<bool()>& stop) {
  std::vector<std::string> addresses;
  for (const std::size_t index : batch) addresses.push_back(run.songs[index].address);
  BatchWalk turns;
  turns.count = batch.size();
  const json* arrived = nullptr;
  turns.close = [&](std::size_t turn, TurnEnd end, const std::string& message) {
    close(turn, end, message, end == TurnEnd::answered ? arrived : nullptr);
  };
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
    note_run_sign(signs, message, false);
  };
  handlers.on_failure = [&](const std::string& id, const std::string& message) {
    note_run_sign(signs, message, true);
    walk_failed(turns, walk_find(turns, [&](std::size_t k) { return !id.empty() && run.songs[batch[k]].id == id; }),
                failure_message(warned, video_of(id), message));
  };
  handlers.stop = stop;
  const ExtractorResult described = extractor_describe_each(options, addresses, batch_file, handlers);
  walk_ended(turns, described.ok ? std::string() : described.error);
}

// Walks the songs in playlist order while one extractor run describes the videos of `batch`: a song's line
// is opened when its turn comes and closed when its record, or its failure, arrives. Songs taken back from
// the earlier pack get their line as the walk passes them. A shell around the pass's ledger, which decides.
struct CoversWalk {
  const RunContext& context;
  PlaylistRun& run;
  const std::vector<std::size_t>& batch;  // the songs being described, in order
  const std::filesystem::path& album_covers_dir;
  // Songs whose video an earlier entry also lists, each with that entry's index: they take its description.
  const std::map<std::size_t, std::size_t>& listed_before;
  SongFeed* feed;         // the audio pass working beside this one; null when none does
  std::size_t shown = 0;  // songs before this one have their line written
  std::size_t told = 0;   // songs before this one were told to the feed as described
  CoversLedger ledger{};

  std::string position(const Song& song) const {
    return "[" + std::to_string(song.position) + "/" + std::to_string(run.songs.size()) + "] ";
  }

  // Writes the lines of the songs before `until` that are not described in this run, then opens the line
  // of song `until` when it is one (and nothing has been refused).
  void show_up_to(std::size_t until) {
    for (; shown < until && shown < run.songs.size(); ++shown) {
      const Song& song = run.songs[shown];
      const auto first = listed_before.find(shown);
      const ListedSong facts{song.source == SongSource::kept, song.gone, song.has_line, song.readable,
                             !song.record.is_null(), first != listed_before.end()};
      switch (covers_line_of(facts, ledger.stop)) {
        case CoversLine::none:
          break;
        case CoversLine::kept:
          write(context.out,
                position(song) + console_text(first_code_points(song.shown, entry_line_title_cut)) + "... KEPT\n");
          break;
        case CoversLine::skipped:
          open_line(song);
          write(context.out, skipped_end(song.unavailable));
          break;
        case CoversLine::unreadable:
          write(context.out, error_end("its entry in the listing could not be read"));
          break;
        case CoversLine::takes_earlier:
          take_description_of(first->second);
          break;
        case CoversLine::described:
          open_line(song);
          close_line(shown, song.record);
          break;
      }
    }
    if (until < run.songs.size() && !ledger.stop) open_line(run.songs[until]);
    // Once YouTube refused, no later song is downloaded: SponsorBlock is not asked about it either.
    for (; told < shown && told < run.songs.size(); ++told) {
      if (!ledger.stop) feed_described(feed, run.songs[told]);
    }
    feed_settled(feed, shown);
  }

  // Song `shown` lists the video of the earlier song `first`, already described or given up on.
  void take_description_of(std::size_t first) {
    open_line(run.songs[shown]);
    const json& described = run.songs[first].record;
    if (described.is_null()) {
      run.songs[shown].unavailable = run.songs[first].unavailable;
      write(context.out, skipped_end(run.songs[shown].unavailable));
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
    std::string why;
    try {
      handled = handle_video(context, video, run.songs[index], album_covers_dir, &why);
    } catch (const std::exception& e) {
      handled = false;
      why = e.what();
    }
    if (!handled) write(context.out, error_end(why));
  }

  // Ends the turn's line with its record, or its failure, then opens the lines up to the next turn.
  void settle(std::size_t turn, const DescriptionEnd& end, const json* record) {
    const std::size_t index = batch[turn];
    switch (covers_settle(ledger, end)) {
      case CoversSettle::dropped:
        break;
      case CoversSettle::described:
        close_line(index, *record);
        break;
      case CoversSettle::skipped_refused:
        // The audio pass may have met a refusal at an earlier song already: the earlier one counts.
        note_refusal(feed, run, refusal_in(end.message), index);
        write(context.out, " SKIPPED\n");
        break;
      case CoversSettle::skipped:
        run.songs[index].unavailable = song_reason(end.message);
        write(context.out, skipped_end(run.songs[index].unavailable));
        break;
    }
    shown = index + 1;
    show_up_to(turn + 1 < batch.size() ? batch[turn + 1] : run.songs.size());
  }

  void close(std::size_t turn, TurnEnd end, const std::string& message, const json* record) {
    const DescriptionEnd taken = covers_description_end(ledger, end, message, record != nullptr, download_refusal(feed));
    if (!taken.answered) record = nullptr;
    if (covers_settles_now(ledger, batch[turn], taken)) return settle(turn, taken, record);
    held.push_back({turn, taken, record != nullptr ? *record : json()});
  }

  // Describes the songs to try again in one run with the "best" format (none when YouTube refused meanwhile),
  // then ends the held lines in order.
  void finish_retries() {
    if (!ledger.holding) return;
    std::map<std::size_t, json> answers;
    std::map<std::size_t, std::string> failures;
    const std::vector<std::size_t>& retries = ledger.retries;
    if (ledger.halt_message.empty()) {
      ExtractorOptions fallback = describe_options(context.settings);
      fallback.format = fallback_format;
      bool refused_now = false;
      describe_in_one_run(run, run.described_signs, retries, fallback, album_covers_dir / "retries.txt",
                          [&](std::size_t k, TurnEnd end, const std::string& message, const json* record) {
                            if (end == TurnEnd::answered && record != nullptr) {
                              answers[retries[k]] = *record;
                            } else {
                              failures[retries[k]] = message;
                              refused_now = refused_now || refusal_in(message) != Refusal::none;
                            }
                          },
                          [&] { return refused_now || !download_refusal(feed).empty(); });
      // A refusal the audio pass met meanwhile is the first unanswered song's, as in the main run.
      ledger.halt_message = download_refusal(feed);
    }
    ledger.holding = false;
    for (const Held& line : held) {
      const std::size_t index = batch[line.turn];
      const auto answer = answers.find(index);
      const DescriptionEnd end = covers_held_end(ledger, index, line.end, answer != answers.end(), failures[index]);
      const json* record = !end.answered                ? nullptr
                           : answer != answers.end()    ? &answer->second
                                                        : &line.record;
      settle(line.turn, end, record);
    }
  }

  // Whether the extractor run should end: YouTube refused, here or in the audio pass.
  bool halted() const { return ledger.stop || !ledger.halt_message.empty() || !download_refusal(feed).empty(); }

  struct Held {
    std::size_t turn;
    DescriptionEnd end;
    json record;  // null unless it was answered
  };
  std::vector<Held> held{};  // the turns closed while holding, in order

  static ExtractorOptions describe_options(const RunSettings& settings) {
    ExtractorOptions options;
    options.silence_limit = settings.extractor_silence_limit;
    options.quiet = true;
    options.flat_listing = true;
    options.ignore_errors = false;  // a failed description must be told apart to retry it
    return options;
  }
};

// The name, among `taken` (lower-case), of a song taken back beyond the listing: its earlier one, with "_2",
// "_3", … when a listed song already has it.
std::string unlisted_name(const std::string& earlier, const std::set<std::string>& taken) {
  std::string candidate = earlier;
  for (int suffix = 2; taken.count(to_lower(candidate)) != 0; ++suffix) candidate = earlier + "_" + std::to_string(suffix);
  return candidate;
}

// A listing known to be short cannot tell that a song of the earlier pack left the playlist: the songs it
// did not give are taken back after the listed ones, in their earlier order.
void keep_unlisted(PlaylistRun& run, const std::vector<PackedSong>& earlier_songs, const KeepSong& keep,
                   const std::string& video_page_base) {
  std::set<std::string> ids;
  std::set<std::string> names;
  for (const Song& song : run.songs) {
    ids.insert(song.id);
    names.insert(to_lower(song.name));
  }
  for (const PackedSong& packed : earlier_songs) {
    if (packed.id.empty() || ids.count(packed.id) != 0) continue;
    Song song;
    song.position = run.songs.size() + 1;
    song.id = packed.id;
    song.address = video_page_base + packed.id;
    song.name = unlisted_name(packed.song, names);
    song.listed_title = song.shown = packed.title;
    if (!keep(song)) continue;
    song.source = SongSource::kept;
    ids.insert(song.id);
    names.insert(to_lower(song.name));
    run.songs.push_back(std::move(song));
  }
}

}  // namespace

CoverOutcome download_cover(const std::string& url, const std::filesystem::path& file, const CoverLimits& limits,
                            const std::string& ca_file, std::string* why, std::string* bytes) {
  long status = 0;
  std::string image;
  bool too_large = false;
  std::string transfer_error;
  bool checked = false;
  bool unwritten = false;
  std::string write_error;
  const bool saved = write_file_from(file, [&](const FileSink& sink) {
    std::uintmax_t received = 0;
    HttpStreamHandlers handlers;
    handlers.on_headers = [&](long answered, const HttpHeaders&) { status = answered; };
    handlers.on_chunk = [&](std::string_view chunk) {
      // The body of a refusal is of no use; an image past the limit would only bloat the pack.
      if (status != 200) return false;
      received += chunk.size();
      too_large = received > limits.max_bytes;
      if (too_large) return false;
      unwritten = !sink(chunk);
      if (bytes != nullptr) image.append(chunk);
      return !unwritten;
    };
    const HttpResponse response = http_get_streamed(url, limits.http, handlers, HttpTrust{false, ca_file, {}});
    if (!response.ok) transfer_error = response.error;
    return response.ok && status == 200;
  }, [&](const std::filesystem::path& written) {
    checked = true;
    return cover_acceptable(written);
  }, &write_error);
  if (saved) {
    if (bytes != nullptr) *bytes = std::move(image);
    return CoverOutcome::saved;
  }
  if (status != 0 && status != 200) return CoverOutcome::refused;
  if (why != nullptr) {
    if (too_large) {
      *why = "the cover is larger than " + std::to_string(limits.max_bytes / (1024 * 1024)) + " MB";
    } else if (checked) {
      *why = "the cover is not an image of at most " + std::to_string(max_cover_side) + " pixels a side";
    } else if (unwritten || transfer_error.empty()) {
      *why = "the cover could not be saved: " + write_error;
    } else {
      *why = "the cover did not arrive: " + transfer_error;
    }
  }
  return CoverOutcome::failed;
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
                                    const KeepSong& keep, const std::vector<PackedSong>& earlier_songs,
                                    SongFeed* feed) {
  const Reporter& out = context.out;
  print(out, "\nFetching playlist information...");
  // A run its caller has listed already (to tell whose pack it goes into) is not listed twice.
  if (!run.asked) run = list_playlist(url, context.settings);
  if (!run.listed) {
    feed_over(feed, [] { return false; });
    print(out, "ERROR: " + console_text(run.error));
    return false;
  }
  print(out, "Found " + std::to_string(run.songs.size()) + " songs: " + console_text(run.title));
  if (listing_short(run)) {
    print(out, "Note: YouTube listed " + std::to_string(run.listed_entries) + " of the playlist's " +
                   std::to_string(run.playlist_count) +
                   " videos (it hides unavailable ones). If songs are missing, update yt-dlp and run again.");
  }
  print(out, "");

  std::vector<std::size_t> batch;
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
    if (!song.record.is_null() || song.gone) continue;
    if (!song.id.empty()) {
      const auto [first, added] = first_listing.emplace(song.id, i);
      if (!added) {
        listed_before[i] = first->second;
        continue;
      }
    }
    batch.push_back(i);
  }

  if (keep && listing_short(run)) keep_unlisted(run, earlier_songs, keep, context.settings.video_page_base);
  feed_listed(feed);

  CoversWalk walk{context, run, batch, album_covers_dir, listed_before, feed};
  walk.show_up_to(batch.empty() ? run.songs.size() : batch.front());
  if (!batch.empty()) {
    describe_in_one_run(run, run.described_signs, batch, CoversWalk::describe_options(context.settings), album_covers_dir / "addresses.txt",
                        [&](std::size_t turn, TurnEnd end, const std::string& message, const json* record) {
                          walk.close(turn, end, message, record);
                        },
                        [&] { return walk.halted(); });
    walk.finish_retries();
  }
  std::string stop_line;
  feed_over(feed, [&] {
    if (run.refusal != Refusal::none) stop_line = refusal_stop_line(run);
    return !stop_line.empty();
  });
  if (!stop_line.empty()) print(out, stop_line);
  print(out, "\nAlbum covers downloaded\n");
  return true;
}

}  // namespace songcrate

// The two passes' rules as values. The audio pass's: which songs wait for a download run and when one is due, when a
// download crawls, what a video's turn ending calls for, which line each song gets and in which order, and how
// the asking stops; the covers pass's: which line a song it does not describe gets, what a description's end
// calls for while lines wait for the retry run, and how a waiting line ends. Events go in and what to do comes out; it holds no thread, process, file or clock (the time
// comes in with the events that need it), so its rules are tested from tables of events.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "acquire/batch_walk.h"
#include "base/tool_messages.h"

namespace songcrate {

using LedgerTime = std::chrono::steady_clock::time_point;

// Where a song stands in the pass.
enum class LedgerMark {
  open,     // not settled by the covers pass yet, or settled with no description to download from
  kept,     // the earlier pack gave it back: its line is KEPT
  waiting,  // described, waiting for its download run
  handed,   // its download went to the pool, which owns its line now
  ended,    // its line is written, or it gets none (the asking stopped before it)
};

// When download runs start and when a download crawls; the audio pass gives them from its own limits
// (ledger_limits in acquire/audio_pass.h).
struct LedgerLimits {
  std::size_t songs_per_start = 0;
  std::chrono::milliseconds start_wait{};
  std::chrono::milliseconds crawl_window{};
  double crawl_bytes = 0;
};

// One pass's ledger. Thread rule: `full_at` and `full_place` are reported into by the conversions on the
// pool's threads; every call that names them (ledger_halted, ledger_no_space_in_download,
// ledger_no_space_in_conversion) is made under one lock the caller holds. Everything else belongs to the
// thread that runs the downloads.
struct SongLedger {
  LedgerLimits limits;
  std::vector<std::string> ids;       // each song's video id, for telling a video listed twice
  std::vector<LedgerMark> marks;      // per song
  std::size_t considered = 0;         // songs before this one are settled and looked at
  std::size_t shown = 0;              // songs before this one have their line, or get none
  std::vector<std::size_t> queue;     // described songs in playlist order, those before `from` run already
  std::size_t from = 0;
  std::size_t taken = 0;              // songs before this one in `queue` were handed to a run
  LedgerTime first_waiting{};         // when the first song not yet handed to a run was settled
  std::optional<std::size_t> refused_at;  // the first song YouTube refused, met by either pass
  bool stop = false;                      // nothing more is asked
  std::optional<std::size_t> stopped_at;  // the song that stopped this pass; no later song gets a line
  std::optional<std::size_t> full_at;     // the first song that found the disk full
  std::optional<std::size_t> full_place;  // the held place of its line, when a conversion found it
  // The current download: its crawl window, and the turn given up for crawling in the current run.
  bool window_open = false;
  LedgerTime window_start{};
  double window_bytes = 0;
  double latest_bytes = 0;
  bool download_finished = false;
  std::optional<std::size_t> crawled;
};

// A ledger for the songs of `ids`, none settled yet; those `kept` flags (given back by the earlier pack before
// the listing is handed on) are marked kept. Never fails.
SongLedger make_ledger(std::vector<std::string> ids, const std::vector<bool>& kept, const LedgerLimits& limits);

// How the covers pass settled a song.
enum class Settled { kept, described, undescribed };

// Song `index` (the next one not considered) is settled at `now`: a described one waits for a run unless
// YouTube refused at or before it. Never fails.
void ledger_settled(SongLedger& ledger, std::size_t index, Settled how, LedgerTime now);

// Which pass met YouTube's refusal.
enum class RefusedIn { covers_pass, audio_pass };

// YouTube refused song `index`; the earliest refusal counts. Met by this pass, it stops the asking at that
// song. Never fails.
void ledger_refused(SongLedger& ledger, std::size_t index, RefusedIn pass);

// Every song is settled.
bool ledger_describing_ended(const SongLedger& ledger);

// The songs of the download run due at `now`, in playlist order, cut before a video met twice (its second
// download waits for a later run, once the first file has its own name); empty when none is due. What a run
// left over (stopped for a crawl, or cut) is due at once. Never fails.
std::vector<std::size_t> ledger_run_due(SongLedger& ledger, LedgerTime now);

// The run given by ledger_run_due took the first `done` of its songs; the rest wait for the next one.
void ledger_run_ended(SongLedger& ledger, std::size_t done);

// When the songs waiting will be due though no more are settled; nothing when none wait.
std::optional<LedgerTime> ledger_wake_at(const SongLedger& ledger);

// A line the console gets for a song the pass does not download.
struct LedgerLine {
  std::size_t index = 0;
  bool kept = false;  // KEPT; otherwise the ERROR of a song that could not be described
};

// The lines of the songs before `until` not yet shown: KEPT for kept songs, an ERROR for songs with no
// description, none for songs YouTube's refusal or the pass's stop came before, nor for handed or ended ones.
std::vector<LedgerLine> ledger_lines_up_to(SongLedger& ledger, std::size_t until);

// The download of the run's current song began at `now`: its first crawl window opens.
void ledger_download_began(SongLedger& ledger, LedgerTime now);

// A progress report of the current song: `bytes` so far, whether this download is `finished`. A video may need
// a second download (picture and sound apart), which starts from nothing; a run that tells no start opens the
// window with the first report.
void ledger_progress(SongLedger& ledger, double bytes, bool finished, LedgerTime now);

// Whether turn `turn` (the run's current one) moved less than the limit's bytes in the limit's time by `now`;
// once true, it stays the run's crawled turn and the run is to be ended.
bool ledger_crawling(SongLedger& ledger, std::size_t turn, LedgerTime now);

// A new download run starts: no window is open and no turn has crawled.
void ledger_run_started(SongLedger& ledger);

// What a video's turn ending calls for.
enum class TurnCall {
  unasked,        // the asking stopped before it: no line
  settle,         // take its download and hand it to the pool
  too_slow,       // ERROR: the download was too slow
  said_nothing,   // ERROR: yt-dlp said nothing of it
  refused,        // ERROR with the refusal's words; the asking stops here
  no_space,       // the disk is full: the first to find it says so
  other_format,   // download it alone in the fallback format
  describe_again, // its media address went stale: describe it once more, once no other description runs
  failed,         // ERROR with yt-dlp's words
};

// What the end of song `index`'s turn calls for, from how it ended and its message; a refusal is recorded
// (for a full disk, the caller then calls ledger_no_space_in_download under the lock).
TurnCall ledger_turn_ended(SongLedger& ledger, std::size_t index, TurnEnd end, bool crawled,
                           const std::string& message);

// Song `index`'s download went to the pool.
void ledger_handed(SongLedger& ledger, std::size_t index);

// Song `index` ended without going to the pool: its line is written, or it gets none.
void ledger_ended(SongLedger& ledger, std::size_t index);

// Song `index`'s turn in its run is over: its download window closes, and the lines before the next song may
// follow.
void ledger_turn_closed(SongLedger& ledger, std::size_t index);

// Whether the pass must end its extractor run: YouTube refused, or the disk is full (found by a download or by
// a conversion). `newly` gets the song a conversion's full disk stops the pass at, the first time. Under the
// lock.
bool ledger_halted(SongLedger& ledger, std::optional<std::size_t>* newly = nullptr);

// A download of song `index` found the disk full: true when it is the first, and its line then carries the
// cause; a later one gets no line of its own. The pass stops. Under the lock.
bool ledger_no_space_in_download(SongLedger& ledger, std::size_t index);

// How a conversion that found the disk full fills the held lines: its own line plain, with the cause after
// it, or not at all, and an earlier-filled place to empty (a later song's, which said the cause first).
struct NoSpaceFill {
  enum class Own { none, plain, with_cause } own = Own::plain;
  std::optional<std::size_t> empty_place;
};

// The conversion of song `index`, whose line has held place `place`, found the disk full: the cause is said
// once, in the line of the first song that met it, whichever conversion failed first. Under the lock.
NoSpaceFill ledger_no_space_in_conversion(SongLedger& ledger, std::size_t index, std::size_t place);

// What the covers pass knows of a listed song when its line comes.
struct ListedSong {
  bool kept = false;          // the earlier pack gave it back
  bool gone = false;          // the listing shows the video private or deleted
  bool has_line = true;       // an entry with neither id nor url gets no line
  bool readable = true;       // its entry is a record with a title that is text
  bool described = false;     // the listing itself gave its description
  bool listed_before = false; // an earlier entry lists the same video: it takes that one's description
};

// The line of a song the covers pass's run does not describe.
enum class CoversLine {
  none,
  kept,            // "... KEPT"
  skipped,         // gone: "... SKIPPED"
  unreadable,      // its entry in the listing could not be read
  takes_earlier,   // the earlier entry's description, or SKIPPED when it had none
  described,       // described by the listing itself
};

// Which line `song` gets; once YouTube refused (`stopped`), only kept songs get one. Never fails.
CoversLine covers_line_of(const ListedSong& song, bool stopped);

// The covers pass's run: whether it stopped, and the turns held for the one retry run.
struct CoversLedger {
  bool stop = false;                // YouTube refused, here or in the audio pass: nothing more is asked
  bool holding = false;             // lines wait for the retry run, from the first song to try again on
  std::string halt_message;         // YouTube's refusal that came while holding
  std::vector<std::size_t> retries; // songs described again with the "best" format, in order
};

// How a description's end is to be taken: as it came, or as the refusal `audio_refusal` the audio pass met
// (not empty), which ends the describing at this turn as one met here would. Never fails.
struct DescriptionEnd {
  TurnEnd end = TurnEnd::answered;
  std::string message;
  bool answered = false;  // with its record
};
DescriptionEnd covers_description_end(const CoversLedger& ledger, TurnEnd end, const std::string& message,
                                      bool has_record, const std::string& audio_refusal);

// Whether song `index`'s line ends now (true) or waits for the retry run, which then also describes it
// again when only another format can cure its failure, or when it got no word at all. A refusal while
// holding ends the retry run before it starts. Never fails.
bool covers_settles_now(CoversLedger& ledger, std::size_t index, const DescriptionEnd& end);

// What a settled line does: nothing once YouTube refused; the song's description; or SKIPPED, a refusal then
// stopping the pass (the caller records it for the run).
enum class CoversSettle { dropped, described, skipped, skipped_refused };
CoversSettle covers_settle(CoversLedger& ledger, const DescriptionEnd& end);

// How a held line of song `index` ends once the retry run is over: as it came unless it was retried; a
// retried one with its new answer (`answer` true) or, unanswered, with the refusal that came meanwhile, or its
// retry's own failure. Never fails.
DescriptionEnd covers_held_end(const CoversLedger& ledger, std::size_t index, const DescriptionEnd& held, bool answer,
                               const std::string& failure);

}  // namespace songcrate

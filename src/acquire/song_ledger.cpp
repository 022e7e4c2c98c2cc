#include "acquire/song_ledger.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/tool_messages.h"

namespace songcrate {

SongLedger make_ledger(std::vector<std::string> ids, const std::vector<bool>& kept, const LedgerLimits& limits) {
  SongLedger ledger;
  ledger.limits = limits;
  ledger.marks.assign(ids.size(), LedgerMark::open);
  for (std::size_t i = 0; i < kept.size() && i < ids.size(); ++i) {
    if (kept[i]) ledger.marks[i] = LedgerMark::kept;
  }
  ledger.ids = std::move(ids);
  return ledger;
}

void ledger_settled(SongLedger& ledger, std::size_t index, Settled how, LedgerTime now) {
  if (index >= ledger.marks.size()) return;
  if (index >= ledger.considered) ledger.considered = index + 1;
  if (how == Settled::kept) ledger.marks[index] = LedgerMark::kept;
  if (how != Settled::described || ledger.marks[index] != LedgerMark::open) return;
  if (ledger.refused_at && index >= *ledger.refused_at) return;
  if (ledger.from == ledger.queue.size()) ledger.first_waiting = now;
  ledger.queue.push_back(index);
  ledger.marks[index] = LedgerMark::waiting;
}

void ledger_refused(SongLedger& ledger, std::size_t index, RefusedIn pass) {
  if (!ledger.refused_at || index < *ledger.refused_at) ledger.refused_at = index;
  if (pass != RefusedIn::audio_pass) return;
  ledger.stop = true;
  ledger.stopped_at = index;
}

bool ledger_describing_ended(const SongLedger& ledger) {
  return ledger.considered >= ledger.marks.size();
}

std::vector<std::size_t> ledger_run_due(SongLedger& ledger, LedgerTime now) {
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - ledger.first_waiting);
  const bool left_over = ledger.from < ledger.taken;
  if (!left_over && !download_run_due(ledger.queue.size() - ledger.from, ledger_describing_ended(ledger), waited,
                                      ledger.limits.songs_per_start, ledger.limits.start_wait))
    return {};
  ledger.taken = ledger.queue.size();
  std::vector<std::size_t> songs;
  std::set<std::string> ids;
  for (std::size_t k = ledger.from; k < ledger.queue.size(); ++k) {
    if (!ids.insert(ledger.ids[ledger.queue[k]]).second) break;
    songs.push_back(ledger.queue[k]);
  }
  return songs;
}

void ledger_run_ended(SongLedger& ledger, std::size_t done) {
  ledger.from = std::min(ledger.from + done, ledger.queue.size());
}

std::optional<LedgerTime> ledger_wake_at(const SongLedger& ledger) {
  if (ledger.from >= ledger.queue.size()) return std::nullopt;
  return ledger.first_waiting + ledger.limits.start_wait;
}

std::vector<LedgerLine> ledger_lines_up_to(SongLedger& ledger, std::size_t until) {
  std::vector<LedgerLine> lines;
  for (; ledger.shown < until && ledger.shown < ledger.marks.size(); ++ledger.shown) {
    const std::size_t i = ledger.shown;
    const LedgerMark mark = ledger.marks[i];
    if (mark == LedgerMark::kept) {
      lines.push_back({i, true});
      continue;
    }
    if (mark == LedgerMark::handed || mark == LedgerMark::ended) continue;
    if (ledger.refused_at && i >= *ledger.refused_at) continue;
    if (ledger.stopped_at && i > *ledger.stopped_at) continue;
    lines.push_back({i, false});
    ledger.marks[i] = LedgerMark::ended;
  }
  return lines;
}

void ledger_run_started(SongLedger& ledger) {
  ledger.crawled.reset();
  ledger.window_open = false;
}

void ledger_download_began(SongLedger& ledger, LedgerTime now) {
  ledger.window_open = true;
  ledger.window_start = now;
  ledger.window_bytes = 0;
  ledger.latest_bytes = 0;
  ledger.download_finished = false;
}

void ledger_progress(SongLedger& ledger, double bytes, bool finished, LedgerTime now) {
  if (!ledger.window_open || (ledger.download_finished && !finished)) {
    ledger_download_began(ledger, now);
    ledger.window_bytes = finished ? 0 : bytes;
  }
  ledger.download_finished = finished;
  ledger.latest_bytes = bytes;
}

bool ledger_crawling(SongLedger& ledger, std::size_t turn, LedgerTime now) {
  if (ledger.crawled) return true;
  if (!ledger.window_open || ledger.download_finished) return false;
  if (now - ledger.window_start < ledger.limits.crawl_window) return false;
  if (ledger.latest_bytes - ledger.window_bytes < ledger.limits.crawl_bytes) {
    ledger.crawled = turn;
    return true;
  }
  // Enough moved: the next window opens now.
  ledger.window_start = now;
  ledger.window_bytes = ledger.latest_bytes;
  return false;
}

TurnCall ledger_turn_ended(SongLedger& ledger, std::size_t index, TurnEnd end, bool crawled,
                           const std::string& message) {
  if (ledger.stop && ledger.stopped_at && index > *ledger.stopped_at) return TurnCall::unasked;
  if (end == TurnEnd::answered) return TurnCall::settle;
  if (crawled) return TurnCall::too_slow;
  if (end != TurnEnd::failed && message.empty()) return TurnCall::said_nothing;
  if (refusal_in(message) != Refusal::none) {
    ledger_refused(ledger, index, RefusedIn::audio_pass);
    return TurnCall::refused;
  }
  if (reports_no_space(message)) return TurnCall::no_space;
  // Once the asking stopped, nothing more is tried.
  if (ledger.stop) return TurnCall::failed;
  if (format_unavailable(message)) return TurnCall::other_format;
  if (media_address_stale(message)) return TurnCall::describe_again;
  return TurnCall::failed;
}

void ledger_handed(SongLedger& ledger, std::size_t index) {
  if (index < ledger.marks.size()) ledger.marks[index] = LedgerMark::handed;
}

void ledger_ended(SongLedger& ledger, std::size_t index) {
  if (index < ledger.marks.size() && ledger.marks[index] != LedgerMark::handed) ledger.marks[index] = LedgerMark::ended;
}

void ledger_turn_closed(SongLedger& ledger, std::size_t index) {
  ledger.window_open = false;
  ledger.shown = index + 1;
}

bool ledger_halted(SongLedger& ledger, std::optional<std::size_t>* newly) {
  if (ledger.stop && ledger.stopped_at) return true;
  if (ledger.full_at && !ledger.stopped_at) {
    ledger.stop = true;
    ledger.stopped_at = *ledger.full_at;
    if (newly != nullptr) *newly = *ledger.full_at;
  }
  return ledger.stop;
}

bool ledger_no_space_in_download(SongLedger& ledger, std::size_t index) {
  const bool first = !ledger.full_at;
  if (first) ledger.full_at = index;
  ledger.stop = true;
  ledger_ended(ledger, index);
  if (first) ledger.stopped_at = index;
  return first;
}

NoSpaceFill ledger_no_space_in_conversion(SongLedger& ledger, std::size_t index, std::size_t place) {
  // An earlier song said it already.
  if (ledger.full_at && *ledger.full_at < index) return {NoSpaceFill::Own::none, std::nullopt};
  // The download of a later song said it already, in a line of its own.
  if (ledger.full_at && !ledger.full_place) return {NoSpaceFill::Own::plain, std::nullopt};
  // A later song's conversion said it first: its place cannot have been shown before this one's, so the
  // cause moves here.
  NoSpaceFill fill{NoSpaceFill::Own::with_cause, ledger.full_place};
  ledger.full_at = index;
  ledger.full_place = place;
  return fill;
}

CoversLine covers_line_of(const ListedSong& song, bool stopped) {
  if (song.kept) return CoversLine::kept;
  if (stopped) return CoversLine::none;
  if (song.gone) return CoversLine::skipped;
  if (song.has_line && !song.readable) return CoversLine::unreadable;
  if (song.listed_before) return CoversLine::takes_earlier;
  if (song.has_line && song.readable && song.described) return CoversLine::described;
  return CoversLine::none;
}

DescriptionEnd covers_description_end(const CoversLedger& ledger, TurnEnd end, const std::string& message,
                                      bool has_record, const std::string& audio_refusal) {
  if (!ledger.stop && !audio_refusal.empty()) return {TurnEnd::failed, audio_refusal, false};
  return {end, message, end == TurnEnd::answered && has_record};
}

namespace {

// Only another format choice can cure a failure about formats; a video that got no word at all is asked
// again with it too. A gone, private or blocked video would only fail again.
bool worth_retry(const DescriptionEnd& end) {
  return refusal_in(end.message) == Refusal::none && (end.end == TurnEnd::unanswered || format_failure(end.message));
}

}  // namespace

bool covers_settles_now(CoversLedger& ledger, std::size_t index, const DescriptionEnd& end) {
  if (!ledger.holding && (ledger.stop || end.answered || !worth_retry(end))) return true;
  // From the first song to try again on, lines wait for the one run of every retry, so that they keep their
  // order; a refusal meanwhile still ends the run at once.
  ledger.holding = true;
  if (!end.answered && refusal_in(end.message) != Refusal::none && ledger.halt_message.empty())
    ledger.halt_message = end.message;
  if (!end.answered && ledger.halt_message.empty() && worth_retry(end)) ledger.retries.push_back(index);
  return false;
}

CoversSettle covers_settle(CoversLedger& ledger, const DescriptionEnd& end) {
  // Once YouTube refused, what still arrives is dropped: nothing after the refused song is used.
  if (ledger.stop) return CoversSettle::dropped;
  if (end.answered) return CoversSettle::described;
  if (refusal_in(end.message) == Refusal::none) return CoversSettle::skipped;
  ledger.stop = true;
  return CoversSettle::skipped_refused;
}

DescriptionEnd covers_held_end(const CoversLedger& ledger, std::size_t index, const DescriptionEnd& held, bool answer,
                               const std::string& failure) {
  if (std::find(ledger.retries.begin(), ledger.retries.end(), index) == ledger.retries.end()) return held;
  if (answer) return {TurnEnd::answered, std::string(), true};
  // Not asked because YouTube refused first: the refusal is this song's.
  return {TurnEnd::failed, ledger.halt_message.empty() ? failure : ledger.halt_message, false};
}

}  // namespace songcrate

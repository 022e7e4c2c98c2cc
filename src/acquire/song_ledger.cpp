#include "acquire/song_ledger.h"

#include <set>
#include <utility>

#include "common/files.h"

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
  if (message.find("Requested format is not available") != std::string::npos) return TurnCall::other_format;
  if (message.find("HTTP Error 403") != std::string::npos) return TurnCall::describe_again;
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

}  // namespace songcrate

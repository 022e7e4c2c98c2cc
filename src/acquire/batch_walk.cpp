#include "acquire/batch_walk.h"

namespace songcrate {

namespace {

// Closes the current turn; the walk moves on before `close` runs, so a close that reads the walk sees it
// already past.
void close_current(BatchWalk& walk, TurnEnd end, const std::string& message) {
  const std::size_t turn = walk.next++;
  if (walk.close) walk.close(turn, end, message);
}

void close_before(BatchWalk& walk, std::size_t turn) {
  while (walk.next < turn && walk.next < walk.count) close_current(walk, TurnEnd::unanswered, std::string());
}

}  // namespace

std::optional<std::size_t> walk_find(const BatchWalk& walk, const std::function<bool(std::size_t turn)>& names) {
  for (std::size_t turn = walk.next; turn < walk.count; ++turn) {
    if (names(turn)) return turn;
  }
  return std::nullopt;
}

void walk_answered(BatchWalk& walk, std::size_t turn) {
  if (turn < walk.next || turn >= walk.count) return;
  close_before(walk, turn);
  close_current(walk, TurnEnd::answered, std::string());
}

void walk_failed(BatchWalk& walk, std::optional<std::size_t> turn, const std::string& message) {
  if (walk.next >= walk.count) return;
  const std::size_t failed = turn && *turn >= walk.next && *turn < walk.count ? *turn : walk.next;
  close_before(walk, failed);
  close_current(walk, TurnEnd::failed, message);
}

void walk_ended(BatchWalk& walk, const std::string& message) {
  while (walk.next < walk.count) close_current(walk, TurnEnd::unanswered, message);
}

bool download_run_due(std::size_t waiting, bool describing_ended, std::chrono::milliseconds waited, std::size_t enough,
                      std::chrono::milliseconds longest) {
  return waiting > 0 && (describing_ended || waiting >= enough || waited >= longest);
}

}  // namespace songcrate

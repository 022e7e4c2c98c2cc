// How one extractor run's lines become one ending per video, in the order the videos were handed to it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace songcrate {

// How a video's turn in a run ended.
enum class TurnEnd {
  answered,    // its record, or its end, arrived
  failed,      // an "ERROR:" line named it, or named none while it was the current turn
  unanswered,  // a later video answered first, or the run ended, without a word on it
};

// The turns of one run: 0 to count - 1, closed strictly in order, each exactly once. yt-dlp works
// through its list in order, so a line about a later turn means every open turn before it got nowhere.
struct BatchWalk {
  std::size_t count = 0;
  std::size_t next = 0;  // the current turn: every turn before it is closed
  // Called once per turn, in order; `message` is the failure's text, or the run's for an unanswered turn.
  std::function<void(std::size_t turn, TurnEnd end, const std::string& message)> close;
};

// The first open turn (from the current one on) for which `names` holds; nothing when there is none, as for
// a line about a turn already closed.
std::optional<std::size_t> walk_find(const BatchWalk& walk, const std::function<bool(std::size_t turn)>& names);

// The answer for `turn` arrived: the open turns before it close unanswered, then it closes answered.
void walk_answered(BatchWalk& walk, std::size_t turn);

// A failure arrived for `turn`, or for the current turn when the line named none it knows: the open turns
// before it close unanswered, then it closes failed. Nothing happens once every turn is closed.
void walk_failed(BatchWalk& walk, std::optional<std::size_t> turn, const std::string& message);

// The run is over: every turn still open closes unanswered, with the run's message (empty when it ended
// well).
void walk_ended(BatchWalk& walk, const std::string& message);

// Whether the `waiting` described songs should get their download run now rather than wait for more: when
// the describing has ended, when `enough` wait, or when the first of them has waited `longest`; never with
// none waiting. Each start of yt-dlp costs a second or more (on Windows it unpacks itself every time), so a
// run per song, as descriptions arriving one by one would give, is worth avoiding; waiting much longer would
// leave the conversions of many songs to the run's end.
bool download_run_due(std::size_t waiting, bool describing_ended, std::chrono::milliseconds waited, std::size_t enough,
                      std::chrono::milliseconds longest);

}  // namespace songcrate

// Console text written while another part of the run still has the console: held in order, some pieces
// reserved to be filled in later, and shown once the console is free.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/console.h"

namespace songcrate {

// One write, or a place reserved for one.
struct HeldPiece {
  std::string text;
  bool ready = true;
};

// The held text. Every write is shown as it was written: a song's progress that came while the console was
// busy runs through in a moment once its turn comes.
struct HeldOutput {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<HeldPiece> pieces;
  std::size_t first = 0;  // the number of the piece at the front
  bool closed = false;    // nothing more will be written
  // Per piece ever held, by number: how its text ends, so that a line can be started where the text shown
  // so far stops within one (a song's progress); kept after the piece is shown.
  enum class Ending : signed char { none, within_line, line };
  std::vector<Ending> endings;
};

// A reporter whose writes go into `held`, in order; it reads no answers. Never fails.
Reporter held_reporter(HeldOutput& held);

// Reserves the next place in `held` for text given later through fill_place; never fails.
std::size_t reserve_place(HeldOutput& held);

// Gives reserved place `place` its text; never fails.
void fill_place(HeldOutput& held, std::size_t place, std::string text);

// Whether the text held so far, as it will be shown, ends a line (or is empty); a place not yet filled
// counts as empty. Never fails.
bool held_at_line_start(HeldOutput& held);

// Nothing more will be written to `held`; never fails.
void close_held(HeldOutput& held);

// Writes what `held` holds to `out` as it becomes ready, in order, until it is closed and empty; a place
// not yet filled waits for its text. Never fails.
void show_held(HeldOutput& held, const Reporter& out);

}  // namespace songcrate

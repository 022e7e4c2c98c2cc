#include "common/held_output.h"

#include <utility>

namespace songcrate {
namespace {

HeldOutput::Ending ending_of(std::string_view text) {
  if (text.empty()) return HeldOutput::Ending::none;
  return text.back() == '\n' ? HeldOutput::Ending::line : HeldOutput::Ending::within_line;
}

}  // namespace

Reporter held_reporter(HeldOutput& held) {
  Reporter reporter;
  reporter.write = [&held](std::string_view text) {
    {
      std::lock_guard<std::mutex> hold(held.lock);
      held.pieces.push_back({std::string(text), true});
      held.endings.push_back(ending_of(text));
    }
    held.changed.notify_all();
  };
  reporter.flush = [] {};
  reporter.read_line = [] { return std::optional<std::string>(); };
  return reporter;
}

std::size_t reserve_place(HeldOutput& held) {
  std::lock_guard<std::mutex> hold(held.lock);
  held.pieces.push_back({std::string(), false});
  held.endings.push_back(HeldOutput::Ending::none);
  return held.first + held.pieces.size() - 1;
}

void fill_place(HeldOutput& held, std::size_t place, std::string text) {
  {
    std::lock_guard<std::mutex> hold(held.lock);
    if (place < held.first || place - held.first >= held.pieces.size()) return;
    HeldPiece& piece = held.pieces[place - held.first];
    held.endings[place] = ending_of(text);
    piece.text = std::move(text);
    piece.ready = true;
  }
  held.changed.notify_all();
}

bool held_at_line_start(HeldOutput& held) {
  std::lock_guard<std::mutex> hold(held.lock);
  for (auto ending = held.endings.rbegin(); ending != held.endings.rend(); ++ending) {
    if (*ending != HeldOutput::Ending::none) return *ending == HeldOutput::Ending::line;
  }
  return true;
}

void close_held(HeldOutput& held) {
  {
    std::lock_guard<std::mutex> hold(held.lock);
    held.closed = true;
  }
  held.changed.notify_all();
}

void show_held(HeldOutput& held, const Reporter& out) {
  while (true) {
    std::string text;
    {
      std::unique_lock<std::mutex> hold(held.lock);
      held.changed.wait(hold, [&] { return (!held.pieces.empty() && held.pieces.front().ready) ||
                                           (held.closed && held.pieces.empty()); });
      if (held.pieces.empty()) return;
      // Everything ready goes out at once: what came while the console was busy runs through in one write.
      while (!held.pieces.empty() && held.pieces.front().ready) {
        text += held.pieces.front().text;
        held.pieces.pop_front();
        ++held.first;
      }
    }
    // Written outside the lock: a slow console must not hold up the writers.
    write(out, text);
    flush_output(out);
  }
}

}  // namespace songcrate

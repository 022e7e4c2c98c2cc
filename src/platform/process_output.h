// How a child's standard output is handed on, shared by the POSIX and Windows process layers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace songcrate {

// Standard output handed on as the options ask: chunks, lines (a CR before the LF dropped), kept whole in
// `captured` when that is set, or dropped.
struct StdoutSink {
  const ProcessOptions& options;
  std::string* captured = nullptr;
  std::string pending_line{};

  // Hands on one piece of output as it arrived.
  void deliver(std::string_view data);
  // Hands on a last line that had no line break.
  void finish();

 private:
  void emit_line(std::string_view line);
};

// Flushes this program's standard output streams before a child starts; cannot fail.
void flush_before_child();

// When the child must be given up: the whole run's deadline or the end of the allowed silence after its
// last output, whichever comes first; nothing when neither applies. Never fails.
std::optional<std::chrono::steady_clock::time_point> give_up_time(
    const std::optional<std::chrono::steady_clock::time_point>& deadline,
    std::chrono::steady_clock::time_point last_output, std::chrono::milliseconds silence_limit);

}  // namespace songcrate

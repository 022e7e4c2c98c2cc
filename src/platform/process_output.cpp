#include "platform/process_output.h"

#include <cstdio>

#include "platform/terminal.h"

namespace songcrate {

void StdoutSink::deliver(std::string_view data) {
  if (options.on_stdout_chunk) {
    options.on_stdout_chunk(data);
  } else if (options.on_stdout_line) {
    std::size_t start = 0;
    while (true) {
      std::size_t end = data.find('\n', start);
      if (end == std::string_view::npos) break;
      if (pending_line.empty()) {
        emit_line(data.substr(start, end - start));
      } else {
        pending_line.append(data.substr(start, end - start));
        std::string line = std::move(pending_line);
        pending_line.clear();
        emit_line(line);
      }
      start = end + 1;
    }
    pending_line.append(data.substr(start));
  } else if (options.capture_stdout && captured) {
    captured->append(data);
  }
}

void StdoutSink::finish() {
  if (options.on_stdout_line && !pending_line.empty()) {
    std::string line = std::move(pending_line);
    pending_line.clear();
    emit_line(line);
  }
}

void StdoutSink::emit_line(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  options.on_stdout_line(line);
}

void flush_before_child() {
  // A child that writes to our console, or runs long, must not hold back what we wrote before it.
  flush_standard_output();
  std::fflush(stdout);
}

std::optional<std::chrono::steady_clock::time_point> give_up_time(
    const std::optional<std::chrono::steady_clock::time_point>& deadline,
    std::chrono::steady_clock::time_point last_output, std::chrono::milliseconds silence_limit) {
  if (silence_limit <= std::chrono::milliseconds::zero()) return deadline;
  const auto silent_until = last_output + silence_limit;
  if (!deadline || silent_until < *deadline) return silent_until;
  return deadline;
}

}  // namespace songcrate

#include "platform/process_output.h"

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

}  // namespace songcrate

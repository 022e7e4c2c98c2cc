#include "platform/process_shared.h"

namespace songcrate {

Deadline deadline_after(std::chrono::milliseconds time_limit) {
  if (time_limit <= std::chrono::milliseconds::zero()) return std::nullopt;
  return ProcessClock::now() + time_limit;
}

std::optional<std::chrono::milliseconds> time_left(const Deadline& deadline) {
  if (!deadline) return std::nullopt;
  const auto left = *deadline - ProcessClock::now();
  if (left <= ProcessClock::duration::zero()) return std::chrono::milliseconds::zero();
  return std::chrono::ceil<std::chrono::milliseconds>(left);
}

bool past(const Deadline& deadline) { return deadline && ProcessClock::now() >= *deadline; }

}  // namespace songcrate

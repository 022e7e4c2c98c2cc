#include "platform/process_shared.h"

#include <mutex>

#include "platform/folder_claim.h"
#include "platform/process.h"

namespace songcrate {

namespace {

std::mutex leftover_lock;
std::filesystem::path leftover_folder;

}  // namespace

void remove_at_interrupt(const std::filesystem::path& folder) {
  {
    const std::lock_guard guard(leftover_lock);
    leftover_folder = folder;
  }
  watch_interrupts(!folder.empty());
}

void remove_interrupt_leftovers() {
  const std::lock_guard guard(leftover_lock);
  if (!leftover_folder.empty()) remove_folder_at_exit(leftover_folder);
  leftover_folder.clear();
}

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

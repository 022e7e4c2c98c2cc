// What the POSIX and Windows process layers share: the child's environment, the run's deadline and what an
// interrupt removes.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace songcrate {

using ProcessClock = std::chrono::steady_clock;
using Deadline = std::optional<ProcessClock::time_point>;

// Removes the folder remove_at_interrupt named, before an interrupt ends the program; never fails.
void remove_interrupt_leftovers();

// Each platform's side of remove_at_interrupt: while `watched`, an interrupt that comes when no child runs
// and no hold lives ends the program too (after the folder is removed), not only one that comes during a
// child's run or a hold. Never fails.
void watch_interrupts(bool watched);

// The end of a run limited to `time_limit` from now; none for a zero limit. Never fails.
Deadline deadline_after(std::chrono::milliseconds time_limit);

// Time left until the deadline, rounded up so a wait that long never wakes early, and zero once it has
// passed; none without a deadline. Never fails.
std::optional<std::chrono::milliseconds> time_left(const Deadline& deadline);

// True once the deadline has passed; never without one.
bool past(const Deadline& deadline);

// The name of an environment entry "NAME=value"; an entry such as "=C:=C:\dir" (Windows' per-drive
// folders) has a name that starts with the '='.
template <typename Char>
std::basic_string_view<Char> environment_name(std::basic_string_view<Char> entry) {
  return entry.substr(0, entry.find(Char('='), 1));
}

// The inherited entries without those whose names the overrides set, followed by the overrides as
// "NAME=value"; of a name given twice the later value wins, as with setting them one after the other.
// `same_name` compares two names the way the system does. Never fails.
template <typename Char, typename SameName>
std::vector<std::basic_string<Char>> merged_environment(
    const std::vector<std::basic_string_view<Char>>& inherited,
    const std::vector<std::pair<std::basic_string<Char>, std::basic_string<Char>>>& overrides, SameName same_name) {
  std::vector<std::basic_string<Char>> entries;
  for (std::basic_string_view<Char> entry : inherited) {
    const auto name = environment_name(entry);
    const bool replaced = std::any_of(overrides.begin(), overrides.end(),
                                      [&](const auto& item) { return same_name(item.first, name); });
    if (!replaced) entries.emplace_back(entry);
  }
  for (std::size_t i = 0; i < overrides.size(); ++i) {
    const bool later = std::any_of(overrides.begin() + static_cast<std::ptrdiff_t>(i) + 1, overrides.end(),
                                   [&](const auto& item) { return same_name(item.first, overrides[i].first); });
    if (!later) entries.push_back(overrides[i].first + Char('=') + overrides[i].second);
  }
  return entries;
}

}  // namespace songcrate

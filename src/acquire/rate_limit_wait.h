// Waiting out YouTube's rate limit after a run it cut short: the offer, the wait, and the one description
// that tells when the limit has lifted.
#pragma once

#include <chrono>
#include <functional>

#include "acquire/playlist_run.h"
#include "common/run_context.h"

namespace songcrate {

// Where the wait reads the time and how it sleeps; none of the functions may throw.
struct WaitClock {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The system clock and the calling thread's sleep, during which an interrupt ends the program as it asks;
// never fails.
WaitClock system_wait_clock();

// After a run that YouTube rate-limited (not one it asked to confirm it is no bot), asks "Wait for YouTube
// and fetch the rest? (y/n): "; on "y", waits the settings' rate-limit waits in turn on one console line
// rewritten in place, and after each describes the first song not fetched. True once YouTube answers that
// description (the run may then go on); false when the run was not rate-limited, the answer was anything
// but "y" or input ended, or every wait up to the limit met a refusal.
[[nodiscard]] bool wait_out_rate_limit(const RunContext& context, const PlaylistRun& run,
                         const WaitClock& clock = system_wait_clock());

}  // namespace songcrate

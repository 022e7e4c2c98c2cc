#include "acquire/rate_limit_wait.h"

#include <algorithm>
#include <string>
#include <thread>

#include "base/text.h"
#include "common/console.h"
#include "platform/local_time.h"
#include "tools/extractor.h"

namespace songcrate {

namespace {

// Whether YouTube still refuses: one description of the song, which costs one request.
bool still_refused(const RunSettings& settings, const Song& song) {
  ExtractorOptions options;
  options.silence_limit = settings.extractor_silence_limit;
  options.flat_listing = true;
  options.ignore_errors = false;
  const ExtractorResult described = extractor_describe(options, song.address);
  return !described.ok && described.refusal != Refusal::none;
}

}  // namespace

WaitClock system_wait_clock() {
  WaitClock clock;
  clock.now = [] { return std::chrono::system_clock::now(); };
  clock.sleep = [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); };
  return clock;
}

bool wait_out_rate_limit(const RunContext& context, const PlaylistRun& run, const WaitClock& clock) {
  const Reporter& out = context.out;
  const RunSettings& settings = context.settings;
  // A bot check does not pass with time; a song past the end leaves nothing to ask for.
  if (run.refusal != Refusal::rate_limited || run.refused_at >= run.songs.size() || settings.rate_limit_waits.empty())
    return false;
  const std::optional<std::string> answer = prompt(out, "Wait for YouTube and fetch the rest? (y/n): ");
  if (!answer) {
    // Nobody is left to answer: a no, on a line of its own.
    print(out, "");
    return false;
  }
  if (to_lower(trim(*answer)) != "y") return false;

  const Song& probe = run.songs[run.refused_at];
  std::chrono::milliseconds waited{0};
  for (std::size_t turn = 0; waited < settings.rate_limit_wait_limit; ++turn) {
    const std::chrono::milliseconds wait =
        std::min(settings.rate_limit_waits[std::min(turn, settings.rate_limit_waits.size() - 1)],
                 settings.rate_limit_wait_limit - waited);
    if (wait <= std::chrono::milliseconds::zero()) break;
    write(out, "\rWaiting for YouTube: next try at " + local_clock_text(clock.now() + wait) +
                   " (Ctrl+C stops; your pack is saved)");
    flush_output(out);
    clock.sleep(wait);
    waited += wait;
    if (!still_refused(settings, probe)) {
      write(out, "\n");
      return true;
    }
  }
  write(out, "\n");
  return false;
}

}  // namespace songcrate

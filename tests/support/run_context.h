// The run a stage test hands its stage: the suite's loopback addresses and certificate, and a reporter that
// keeps the transcript in a string and answers prompts from a list.
#pragma once

#include <deque>
#include <string>

#include "common/run_context.h"

namespace songcrate::test {

// The settings of the suite's world: covers from the fixture server (port SONGCRATE_TEST_HTTP_PORT), whose
// certificate is trusted, the ffmpeg archive on it, no installer, no fetching of yt-dlp or Deno, a minute of
// silence allowed, and SponsorBlock not asked.
RunSettings test_settings();

// A stage's run with the test settings; what the stage writes lands in `transcript`, and each prompt takes
// the next of `answers` (nothing once they are used up). Not copied, since the reporter points into it.
struct TestRun {
  std::string transcript;
  std::deque<std::string> answers;
  RunContext context;

  TestRun();
  TestRun(const TestRun&) = delete;
  TestRun& operator=(const TestRun&) = delete;
};

// `transcript` without the audio pass's progress writes ("\r[i/n] p% - title" and 20 blanks, rewritten in
// place), whose number depends on how a transfer was chunked.
std::string without_progress_writes(const std::string& transcript);

}  // namespace songcrate::test

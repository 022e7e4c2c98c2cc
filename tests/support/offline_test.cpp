#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/text.h"
#include "platform/process.h"
#include "support/files.h"
#include "support/extractor_fixture.h"

namespace songcrate {
namespace {

// A yt-dlp that finds no test plugin (a home without it) asks the real service for the playlist; the dead
// proxy every test child inherits refuses that first connection, so the run ends at once and offline. Without
// the proxy the failure would be a name lookup or a reply from the internet, never a refused connection.
TEST(Offline, ExtractorWithoutThePluginFailsAtTheDeadProxy) {
  test::TempDir home;
  ProcessOptions options;
  options.capture_stdout = false;
  options.capture_stderr = true;
  options.time_limit = std::chrono::seconds(60);
  options.environment = {{"HOME", path_utf8(home.path)},
                         {"XDG_CONFIG_HOME", path_utf8(home.path / ".config")},
                         {"XDG_CACHE_HOME", path_utf8(home.path / ".cache")}};
  const ProcessResult run = run_process(
      "yt-dlp", {"--ignore-config", "--no-cache-dir", "-J", test::fixture_playlist_address("PLoffline")}, options);
  ASSERT_EQ(run.status, ProcessStatus::exited) << run.error;
  EXPECT_NE(run.exit_code, 0);
  EXPECT_NE(run.err.find("Connection refused"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace songcrate

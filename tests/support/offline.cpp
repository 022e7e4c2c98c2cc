#include <gtest/gtest.h>

#include <optional>

#include "support/environment.h"

namespace songcrate::test {
namespace {

// The test plugin answers the real service's addresses, so a child yt-dlp that did not load it would go to
// the internet; with the dead proxy in this process's environment, which every child inherits, it fails
// instead. A run of the program fetches no yt-dlp or Deno unless its test turns that on.
struct OfflineEnvironment : testing::Environment {
  std::optional<EnvironmentOverride> proxy;
  void SetUp() override { proxy.emplace(offline_environment()); }
  void TearDown() override { proxy.reset(); }
};

[[maybe_unused]] testing::Environment* const offline = testing::AddGlobalTestEnvironment(new OfflineEnvironment);

}  // namespace

}  // namespace songcrate::test

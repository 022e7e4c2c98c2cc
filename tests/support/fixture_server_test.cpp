#include "support/fixture_server.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace songcrate::test {
namespace {

TEST(FixtureServer, FixedPortTakenFailsWithReason) {
  FixtureServer first(SONGCRATE_SOURCE_DIR);
  ASSERT_GT(first.port, 0);
  try {
    FixtureServer second(SONGCRATE_SOURCE_DIR, first.port);
    FAIL() << "a second server started on port " << second.port;
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("already in use"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace songcrate::test

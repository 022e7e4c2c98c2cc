#include "platform/open_files.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace songcrate {
namespace {

#ifndef _WIN32

// A run started under a low limit of open files (ulimit -n 64) takes what the system allows it, up to a
// number no run needs more than; the limit is put back after.
TEST(OpenFileLimit, RaisedToWhatTheSystemAllows) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 64) GTEST_SKIP() << "the hard limit leaves nothing to raise";
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(open_file_limit(), 64u);

  raise_open_file_limit();
  rlimit raised{};
  ::getrlimit(RLIMIT_NOFILE, &raised);
  ::setrlimit(RLIMIT_NOFILE, &before);
  const rlim_t expected = before.rlim_max == RLIM_INFINITY || before.rlim_max > 65536 ? 65536 : before.rlim_max;
  EXPECT_EQ(raised.rlim_cur, expected);
  EXPECT_EQ(raised.rlim_max, before.rlim_max);
}

#endif

}  // namespace
}  // namespace songcrate

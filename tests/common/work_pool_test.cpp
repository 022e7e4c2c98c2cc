// The pool's jobs that fill a place in the held console text: the place is filled however the job ends.
#include "common/work_pool.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "common/held_output.h"
#include "support/run_context.h"

namespace songcrate {
namespace {

// A job that throws, or one the finishing pool refuses, still has its place filled by its failure handler:
// the console, which waits for the place, goes on.
TEST(WorkPool, AJobsPlaceIsFilledHoweverTheJobEnds) {
  struct Case {
    const char* name;
    void (*job)();
    bool after_finish;
    std::string shown;
  };
  const Case cases[] = {
      {"finishes", [] {}, false, "OK\n"},
      {"throws an exception", [] { throw std::runtime_error("the disk said no"); }, false,
       "ERROR: the disk said no\n"},
      {"throws something else", [] { throw 42; }, false, "ERROR: an unexpected failure\n"},
      {"is refused", [] {}, true, "ERROR: the work was refused as the pass was ending\n"},
  };
  for (const Case& c : cases) {
    HeldOutput held;
    WorkPool pool(2);
    if (c.after_finish) finish_work(pool);
    const std::size_t place = reserve_place(held);
    submit_work(
        pool,
        [&] {
          c.job();
          fill_place(held, place, "OK\n");
        },
        [&](const std::string& reason) { fill_place(held, place, "ERROR: " + reason + "\n"); });
    finish_work(pool);
    close_held(held);
    // Checked before showing, which would wait for ever on a place never filled.
    ASSERT_TRUE(held.pieces.front().ready) << c.name;
    test::TestRun shown;
    show_held(held, shown.context.out);
    EXPECT_EQ(shown.transcript, c.shown) << c.name;
  }
}

}  // namespace
}  // namespace songcrate

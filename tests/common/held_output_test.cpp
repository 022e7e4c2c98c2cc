// Text held for the console: shown in the order written, a reserved place holding back what follows until it
// is filled.
#include "common/held_output.h"

#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/run_context.h"

namespace songcrate {
namespace {

// Whether the held text, as it will be shown, ends a line: a place counts by the text it is given, and one
// given none leaves it to the text before it, also once that text was shown.
TEST(HeldOutput, TellsWhetherItsTextEndsALine) {
  HeldOutput held;
  const Reporter out = held_reporter(held);
  EXPECT_TRUE(held_at_line_start(held));
  write(out, "\r[1/2] 50% - One");
  EXPECT_FALSE(held_at_line_start(held));
  const std::size_t first = reserve_place(held);
  fill_place(held, first, "\r[1/2] OK - One\n");
  EXPECT_TRUE(held_at_line_start(held));
  write(out, "\r[2/2] 50% - Two");
  const std::size_t second = reserve_place(held);
  close_held(held);
  test::TestRun shown;
  fill_place(held, second, "");
  show_held(held, shown.context.out);
  EXPECT_EQ(shown.transcript, "\r[1/2] 50% - One\r[1/2] OK - One\n\r[2/2] 50% - Two");
  EXPECT_FALSE(held_at_line_start(held));
}

TEST(HeldOutput, ShowsInOrderWaitingForReservedPlaces) {
  HeldOutput held;
  const Reporter out = held_reporter(held);
  write(out, "\nDownloading music files...\n");
  write(out, "\r[1/2] 10% - One");
  write(out, "\r[1/2] 100% - One");
  const std::size_t first = reserve_place(held);
  write(out, "\r[2/2] 50% - Two");
  write(out, "\r[2/2] ERROR - Two\n");

  test::TestRun shown;
  std::thread filler([&] {
    // Shown only once filled, however long that takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    fill_place(held, first, "\r[1/2] OK - One\n");
    close_held(held);
  });
  show_held(held, shown.context.out);
  filler.join();
  EXPECT_EQ(shown.transcript, "\nDownloading music files...\n\r[1/2] 10% - One\r[1/2] 100% - One\r[1/2] OK - One\n"
                              "\r[2/2] 50% - Two\r[2/2] ERROR - Two\n");
}

}  // namespace
}  // namespace songcrate

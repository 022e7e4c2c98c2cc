#include "acquire/batch_walk.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace songcrate {
namespace {

// One line of a run, as the passes hand it on: an answer ('a') or a failure ('f') about a video ("" for a
// failure that names none), or the run's end ('e', with its message).
struct Event {
  char kind;
  std::string id;
  std::string message;
};

// The closes a run of `ids` gets from `events`, as "turn:end:message".
std::vector<std::string> closes_of(const std::vector<std::string>& ids, const std::vector<Event>& events) {
  std::vector<std::string> closes;
  BatchWalk walk;
  walk.count = ids.size();
  walk.close = [&](std::size_t turn, TurnEnd end, const std::string& message) {
    const char* name = end == TurnEnd::answered ? "answered" : end == TurnEnd::failed ? "failed" : "unanswered";
    closes.push_back(std::to_string(turn) + ":" + name + ":" + message);
  };
  for (const Event& event : events) {
    auto found = walk_find(walk, [&](std::size_t turn) { return !event.id.empty() && ids[turn] == event.id; });
    if (event.kind == 'a' && found) walk_answered(walk, *found);
    if (event.kind == 'f') walk_failed(walk, found, event.message);
    if (event.kind == 'e') walk_ended(walk, event.message);
  }
  return closes;
}

TEST(BatchWalk, EveryTurnClosesOnceInOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> ids;
    std::vector<Event> events;
    std::vector<std::string> closes;
  };
  const Case cases[] = {
      {"all answered", {"a", "b"}, {{'a', "a", ""}, {'a', "b", ""}, {'e', "", ""}},
       {"0:answered:", "1:answered:"}},
      {"a video passed over without a word", {"a", "b", "c"}, {{'a', "a", ""}, {'a', "c", ""}, {'e', "", ""}},
       {"0:answered:", "1:unanswered:", "2:answered:"}},
      {"a failure naming its video", {"a", "b", "c"}, {{'f', "b", "gone"}, {'a', "c", ""}, {'e', "", ""}},
       {"0:unanswered:", "1:failed:gone", "2:answered:"}},
      {"a failure naming none is the current turn's", {"a", "b"}, {{'a', "a", ""}, {'f', "", "HTTP Error 404"}, {'e', "", ""}},
       {"0:answered:", "1:failed:HTTP Error 404"}},
      // The end line yt-dlp prints after a failed download must not answer the turn a second time.
      {"an answer after its failure", {"a", "b"}, {{'f', "", "broken"}, {'a', "a", ""}, {'a', "b", ""}, {'e', "", ""}},
       {"0:failed:broken", "1:answered:"}},
      {"a video listed twice answers in order", {"a", "a"}, {{'a', "a", ""}, {'a', "a", ""}, {'e', "", ""}},
       {"0:answered:", "1:answered:"}},
      // A run that dies (a traceback, a kill, an unknown option) leaves its unreported turns with its message.
      {"the run ends early", {"a", "b", "c"}, {{'a', "a", ""}, {'e', "", "yt-dlp ended with exit status 2"}},
       {"0:answered:", "1:unanswered:yt-dlp ended with exit status 2", "2:unanswered:yt-dlp ended with exit status 2"}},
      {"a failure after every turn closed", {"a"}, {{'a', "a", ""}, {'f', "", "late"}, {'e', "", ""}}, {"0:answered:"}},
      {"an unknown id answers nothing", {"a"}, {{'a', "zz", ""}, {'e', "", ""}}, {"0:unanswered:"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(closes_of(c.ids, c.events), c.closes) << c.what;
  }
}

// Described songs wait for their download run until enough of them wait, the first has waited its longest,
// or no more will come; with none waiting no run starts.
TEST(DownloadRunDue, WhenEnoughWaitTheFirstWaitedLongOrTheDescribingEnded) {
  using std::chrono::milliseconds;
  struct Case {
    const char* what;
    std::size_t waiting;
    bool ended;
    long waited_ms;
    bool due;
  };
  const Case cases[] = {
      {"one song, just described", 1, false, 0, false},
      {"three songs, the first waited a while", 3, false, 7999, false},
      {"enough songs", 4, false, 0, true},
      {"more than enough", 7, false, 0, true},
      {"the first waited its longest", 1, false, 8000, true},
      {"the describing ended", 1, true, 0, true},
      {"nothing waits, the describing ended", 0, true, 0, false},
      {"nothing waits for long", 0, false, 60000, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(download_run_due(c.waiting, c.ended, milliseconds(c.waited_ms), 4, milliseconds(8000)), c.due) << c.what;
}

}  // namespace
}  // namespace songcrate

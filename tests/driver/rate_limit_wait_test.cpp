// Waiting out YouTube's rate limit: the offer, the schedule of tries, and the run that goes on once the
// limit has lifted.
#include "acquire/rate_limit_wait.h"

#include <regex>
#include <set>

#include <gtest/gtest.h>
#include <zip.h>

#include "driver/driver.h"
#include "pack/earlier_pack.h"
#include "pack/naming.h"
#include "support/extractor_fixture.h"
#include "support/run_context.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using test::ExtractorFixture;
using test::fixture_entry;
using test::fixture_playlist_address;

const std::string offer = "Wait for YouTube and fetch the rest? (y/n): ";
const std::regex waiting_line(R"(\rWaiting for YouTube: next try at \d\d:\d\d \(Ctrl\+C stops; your pack is saved\))");

// How many times the video `id` was extracted.
std::size_t extractions_of(const ExtractorFixture& fixture, const std::string& id) {
  std::size_t count = 0;
  for (const auto& call : fixture.calls()) count += call["id"] == id ? 1 : 0;
  return count;
}

std::size_t waiting_lines(const std::string& transcript) {
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(transcript.begin(), transcript.end(), waiting_line), std::sregex_iterator()));
}

// The waits go 1, 2, 4, then 4 again, cut so that they never pass 10 in all; each is followed by one
// description of the refused song, and the first one YouTube answers ends the wait.
TEST(RateLimitWait, OffersWaitsAndTriesOnSchedule) {
  struct Case {
    const char* what;
    Refusal refusal;
    std::vector<std::string> answers;
    int refusals_left;  // how many more descriptions YouTube refuses
    bool lifted;
    std::vector<milliseconds> waits;
    std::string transcript_start;
    // YouTube's refusal comes as a warning, then the description fails with another message.
    bool refused_as_warning = false;
  };
  const std::vector<milliseconds> every_wait = {milliseconds(1), milliseconds(2), milliseconds(4), milliseconds(3)};
  const Case cases[] = {
      {"a bot check is not waited out", Refusal::bot_check, {"y"}, 0, false, {}, ""},
      {"no", Refusal::rate_limited, {"n"}, 0, false, {}, offer},
      {"yes, but not alone", Refusal::rate_limited, {"yes"}, 0, false, {}, offer},
      {"input ended", Refusal::rate_limited, {}, 0, false, {}, offer + "\n"},
      {"lifts after two tries", Refusal::rate_limited, {" Y "}, 2, true, {every_wait.begin(), every_wait.begin() + 3},
       offer},
      {"never lifts", Refusal::rate_limited, {"y"}, 100, false, every_wait, offer},
      {"never lifts, refused in a warning", Refusal::rate_limited, {"y"}, 0, false, every_wait, offer, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExtractorFixture fixture;
    fixture.add_song("r", "R");
    fixture.data["videos"]["r"]["refuse"] = c.refusals_left;
    if (c.refused_as_warning) {
      fixture.data["videos"]["r"]["warn"] = "Video unavailable. This content isn't available, try again later.";
      fixture.data["videos"]["r"]["fail"] = "Video unavailable. This video is not available";
    }
    fixture.add_video("r", fixture.data["videos"]["r"]);
    PlaylistRun run = test::described_run({{"k", "K"}, {"r", "R"}});
    run.songs[1].address = test::fixture_video_address("r");
    run.refusal = c.refusal;
    run.refused_at = 1;

    test::TestRun waiting;
    waiting.answers.assign(c.answers.begin(), c.answers.end());
    waiting.context.settings.rate_limit_waits = {milliseconds(1), milliseconds(2), milliseconds(4)};
    waiting.context.settings.rate_limit_wait_limit = milliseconds(10);
    std::vector<milliseconds> waits;
    const WaitClock clock{[] { return std::chrono::system_clock::time_point{}; },
                          [&](milliseconds wait) { waits.push_back(wait); }};
    EXPECT_EQ(wait_out_rate_limit(waiting.context, run, clock), c.lifted);
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(extractions_of(fixture, "r"), c.waits.size());
    EXPECT_EQ(fixture.calls().size(), c.waits.size());
    EXPECT_EQ(waiting.transcript.substr(0, c.transcript_start.size()), c.transcript_start);
    EXPECT_EQ(waiting_lines(waiting.transcript), c.waits.size());
    if (!c.waits.empty()) {
      EXPECT_EQ(waiting.transcript.back(), '\n');
    }
  }
}

// Rate-limited at the second of three songs: the pack is written with the first; on "y" the wait tries the
// refused song until YouTube answers (after two more refusals), and the run under the same name keeps the
// first and fetches the rest. On "n" the run ends with the pack as it was.
TEST(RateLimitWait, TheRunGoesOnOnceTheLimitLifts) {
  struct Case {
    const char* answer;
    std::size_t waiting_lines;
    std::size_t completions;
    std::set<std::string> packed;  // video ids in the final archive
    std::size_t extractions_of_b;
  };
  const Case cases[] = {
      // Refused in the batch and by two tries, answered by the third, described again by the run.
      {"y", 3, 2, {"a", "b", "c"}, 5},
      {"n", 0, 1, {"a"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    ExtractorFixture fixture;
    for (const char* id : {"a", "b", "c"}) fixture.add_song(id, std::string(1, static_cast<char>(id[0] - 32)));
    fixture.data["videos"]["b"]["refuse"] = 3;
    fixture.add_video("b", fixture.data["videos"]["b"]);
    fixture.add_playlist("mix", "Mix", {fixture_entry("a", "A"), fixture_entry("b", "B"), fixture_entry("c", "C")});

    test::TestRun run;
    run.answers = {fixture_playlist_address("mix"), c.answer};
    run.context.settings.rate_limit_waits = {milliseconds(1)};
    build_pack(run.context, "Road Trip", fixture.folder / "mods");

    const std::string& transcript = run.transcript;
    EXPECT_NE(transcript.find("STOPPED: YouTube has rate-limited this session. 2 songs were not fetched"),
              std::string::npos) << transcript;
    EXPECT_NE(transcript.find("SONGCRATE COMPLETE!\n" + std::string(rule_line) + "\nFile: Road Trip_Songcrate.zip"),
              std::string::npos);
    EXPECT_EQ(transcript.find(offer), transcript.rfind(offer)) << "offered once";
    EXPECT_EQ(waiting_lines(transcript), c.waiting_lines);
    std::size_t completions = 0;
    for (auto at = transcript.find("SONGCRATE COMPLETE!"); at != std::string::npos;
         at = transcript.find("SONGCRATE COMPLETE!", at + 1))
      ++completions;
    EXPECT_EQ(completions, c.completions);
    // After a wait the run ends with the completion block; after a no, with the offer.
    EXPECT_EQ(transcript.rfind("SONGCRATE COMPLETE!") > transcript.rfind(offer), c.completions == 2);

    const fs::path archive = fixture.folder / "mods" / "Road Trip_Songcrate.zip";
    std::string why;
    const auto pack = read_earlier_pack(archive, &why);
    ASSERT_TRUE(pack) << why;
    std::set<std::string> packed;
    for (const PackedSong& song : pack->songs) packed.insert(song.id);
    EXPECT_EQ(packed, c.packed);
    EXPECT_EQ(extractions_of(fixture, "b"), c.extractions_of_b);
    // The song of the first pack is kept, not fetched again.
    EXPECT_EQ(extractions_of(fixture, "a"), 1u);
  }
}

// Takes the records off every entry of the archive, its entries' bytes left as they are.
void strip_records(const fs::path& archive) {
  int code = 0;
  zip_t* handle = zip_open(archive.c_str(), 0, &code);
  ASSERT_NE(handle, nullptr) << code;
  const zip_int64_t count = zip_get_num_entries(handle, 0);
  for (zip_int64_t i = 0; i < count; ++i) zip_file_set_comment(handle, static_cast<zip_uint64_t>(i), nullptr, 0, 0);
  ASSERT_EQ(zip_close(handle), 0);
}

// The run after a wait goes on from what it packed itself, as its own model holds it: the archive it has just
// written is not read back, so records taken off it while the run waits change nothing. The song packed
// before the wait is kept, not asked of YouTube again, and the pack ends with all three songs and their
// records.
TEST(RateLimitWait, TheRunAfterAWaitGoesOnFromWhatItPacked) {
  ExtractorFixture fixture;
  for (const char* id : {"a", "b", "c"}) fixture.add_song(id, std::string(1, static_cast<char>(id[0] - 32)));
  fixture.data["videos"]["b"]["refuse"] = 2;
  fixture.add_video("b", fixture.data["videos"]["b"]);
  fixture.add_playlist("mix", "Mix", {fixture_entry("a", "A"), fixture_entry("b", "B"), fixture_entry("c", "C")});
  const fs::path archive = fixture.folder / "mods" / "Road Trip_Songcrate.zip";

  test::TestRun run;
  run.answers = {fixture_playlist_address("mix"), "y"};
  run.context.settings.rate_limit_waits = {milliseconds(1)};
  std::size_t sleeps = 0;
  const WaitClock clock{[] { return std::chrono::system_clock::now(); },
                        [&](milliseconds) {
                          if (sleeps++ == 0) strip_records(archive);
                        }};
  build_pack(run.context, "Road Trip", fixture.folder / "mods", clock);

  const std::string& transcript = run.transcript;
  EXPECT_GT(sleeps, 0u);
  EXPECT_EQ(transcript.find("Not reusing"), std::string::npos) << transcript;
  EXPECT_EQ(transcript.find("Not keeping"), std::string::npos) << transcript;
  EXPECT_EQ(extractions_of(fixture, "a"), 1u);
  std::string why;
  const auto pack = read_earlier_pack(archive, &why);
  ASSERT_TRUE(pack) << why;
  std::vector<std::string> packed;
  for (const PackedSong& song : pack->songs) packed.push_back(song.id + " " + song.song + " " + song.title);
  EXPECT_EQ(packed, (std::vector<std::string>{"a A A", "b B B", "c C C"}));
}

}  // namespace
}  // namespace songcrate

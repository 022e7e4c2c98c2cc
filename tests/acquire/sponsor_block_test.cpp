// SponsorBlock's side: the question's address, the reading of its answer, the question itself against a
// loopback server, and the judging of the segments before a song is cut.
#include "acquire/sponsor_block.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/fixture_server.h"
#include "support/run_context.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

// Only the first four hex digits of the id's SHA-256 leave the machine, and the category list is encoded.
TEST(SponsorBlock, TheQuestionNamesAHashPrefixNeverTheVideo) {
  std::string error;
  const std::optional<std::string> address = sponsor_block_address("https://sb.example", "dQw4w9WgXcQ", &error);
  ASSERT_TRUE(address) << error;
  EXPECT_EQ(*address, "https://sb.example/api/skipSegments/5f6b?categories=%5B%22music_offtopic%22%5D");
  EXPECT_EQ(address->find("dQw4w9WgXcQ"), std::string::npos);
}

std::vector<CutSegment> segments_of(const SponsorAnswer& answer) {
  std::vector<CutSegment> segments;
  for (const SponsorSegment& s : answer.segments) segments.push_back({s.start, s.end, s.uuid});
  return segments;
}

// Of an answer for a whole hash prefix only the song's own entry counts, and in it only parts to skip of the
// one category with two increasing times; an answer of another shape is no answer.
TEST(SponsorBlock, OnlyTheSongsOwnSegmentsAreRead) {
  const std::string mine = R"({"videoID":"v1","segments":[)"
                           R"({"segment":[0.5,12.25],"UUID":"u1","category":"music_offtopic","actionType":"skip","videoDuration":200.5},)"
                           R"({"segment":[150,160],"UUID":"u2","category":"sponsor","actionType":"skip"},)"
                           R"({"segment":[0,0],"UUID":"u3","category":"music_offtopic","actionType":"full"},)"
                           R"({"segment":[20,25],"UUID":"u4","category":"music_offtopic","actionType":"mute"},)"
                           R"({"segment":[40,30],"UUID":"u5","category":"music_offtopic"},)"
                           R"({"segment":[40],"UUID":"u6","category":"music_offtopic"},)"
                           R"({"segment":[180,199],"UUID":"u7","category":"music_offtopic"}]})";
  const std::string other = R"({"videoID":"v9","segments":[{"segment":[1,50],"UUID":"x","category":"music_offtopic"}]})";
  const struct {
    const char* name;
    std::string body;
    bool ok;
    std::vector<CutSegment> segments;
  } cases[] = {
      {"the song among others", "[" + other + "," + mine + "]", true, {{0.5, 12.25, "u1"}, {180, 199, "u7"}}},
      {"another video alone", "[" + other + "]", true, {}},
      {"an empty list", "[]", true, {}},
      {"not JSON", "[{\"videoID\":", false, {}},
      {"an object", R"({"videoID":"v1","segments":[]})", false, {}},
      {"an entry without segments", R"([{"videoID":"v1"}])", false, {}},
      {"a list of something else", R"([1,2])", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SponsorAnswer answer = read_sponsor_answer(c.body, "v1");
    EXPECT_EQ(answer.ok, c.ok) << answer.error;
    EXPECT_EQ(answer.ok, answer.error.empty());
    EXPECT_EQ(segments_of(answer), c.segments);
  }
  EXPECT_EQ(read_sponsor_answer("[" + mine + "]", "v1").segments.at(0).video_duration, 200.5);
}

// Writes a server root that answers under /«case»/api/skipSegments/«prefix of v1».
struct SponsorServer {
  test::TempDir root;
  std::string prefix;
  std::unique_ptr<test::FixtureServer> server;

  SponsorServer() {
    std::string error;
    const std::string address = sponsor_block_address("", "v1", &error).value_or("");
    prefix = address.substr(std::string("/api/skipSegments/").size(), 4);
    server = std::make_unique<test::FixtureServer>(root.path, 0,
                                                   fs::path(SONGCRATE_SOURCE_DIR) / "tests/support/self_signed.pem");
  }
  void answer(const std::string& name, const std::string& body) const {
    const fs::path folder = root.path / name / "api" / "skipSegments";
    fs::create_directories(folder);
    test::write_file(folder / prefix, body);
  }
};

// The question over HTTPS as it goes wrong or right: only a 200 with a list, or a 404, is an answer; a
// server that errs, answers nonsense, too much, too late, or over plain HTTP gives none.
TEST(SponsorBlock, AQuestionIsAnsweredOrFailsWithinItsBounds) {
  SponsorServer sb;
  sb.answer("intro", R"([{"videoID":"v1","segments":[{"segment":[0,9.5],"UUID":"u1","category":"music_offtopic"}]}])");
  sb.answer("malformed", R"([{"videoID":"v1","segments":[{"segment":)");
  sb.answer("huge", "[" + std::string(max_sponsor_answer_bytes, ' ') + "]");
  test::FixtureServer plain(sb.root.path);
  const std::string ca = test::test_settings().https_ca_file;
  const auto limit = std::chrono::milliseconds(1500);
  const struct {
    const char* name;
    std::string server;
    bool ok;
    std::vector<CutSegment> segments;
    std::string error;
  } cases[] = {
      {"an intro", sb.server->url("/intro"), true, {{0, 9.5, "u1"}}, ""},
      {"none marked (404)", sb.server->url("/nothing"), true, {}, ""},
      {"a server error", sb.server->url("/status/500"), false, {}, "HTTP 500"},
      {"malformed JSON", sb.server->url("/malformed"), false, {}, "not a list"},
      {"an answer over 1 MB", sb.server->url("/huge"), false, {}, "larger than 1 MB"},
      {"slower than the bound", sb.server->url("/slow-head/10/intro"), false, {}, "timed out"},
      {"plain HTTP", plain.url("/intro"), false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SponsorAnswer answer = ask_sponsor_block(c.server, "v1", limit, ca);
    EXPECT_EQ(answer.ok, c.ok) << answer.error;
    EXPECT_EQ(segments_of(answer), c.segments);
    EXPECT_NE(answer.error.find(c.error), std::string::npos) << answer.error;
  }
  // A run that closes does not wait for a slow answer's bound.
  const SponsorAnswer stopped =
      ask_sponsor_block(sb.server->url("/slow-head/30/intro"), "v1", std::chrono::seconds(60), ca, [] { return true; });
  EXPECT_FALSE(stopped.ok);
  EXPECT_EQ(stopped.error, "stopped");
}

std::vector<CutSpan> spans(std::initializer_list<CutSpan> list) { return list; }

SponsorSegment segment(double start, double end, double video = 0, std::string uuid = "u") {
  return SponsorSegment{start, end, video, std::move(uuid)};
}

// Which segments cut a song of a given length, and whether the cut is made at all.
TEST(SponsorBlock, SegmentsAreJudgedBeforeTheyCut) {
  std::vector<SponsorSegment> many;
  for (int i = 0; i < 21; ++i) many.push_back(segment(10 + i * 2, 11 + i * 2, 200));
  const struct {
    const char* name;
    double media;
    std::vector<SponsorSegment> segments;
    std::vector<CutSpan> spans;
    std::vector<CutSegment> taken;
    std::string kept_whole;
  } cases[] = {
      {"nothing marked", 200, {}, {}, {}, ""},
      {"an intro snaps to the start", 200, {segment(0.6, 20, 200, "a")}, spans({{0, 20}}), {{0, 20, "a"}}, ""},
      {"an outro snaps to the end", 200, {segment(180, 199.2, 200, "b")}, spans({{180, 200}}), {{180, 200, "b"}}, ""},
      {"an intro and an outro", 200, {segment(190, 200, 200, "b"), segment(0, 10, 200, "a")},
       spans({{0, 10}, {190, 200}}), {{0, 10, "a"}, {190, 200, "b"}}, ""},
      {"overlapping segments merge", 200, {segment(50, 70, 200, "a"), segment(60, 80, 200, "b")}, spans({{50, 80}}),
       {{50, 70, "a"}, {60, 80, "b"}}, ""},
      {"touching segments merge", 200, {segment(50, 60, 200, "a"), segment(60, 70, 200, "b")}, spans({{50, 70}}),
       {{50, 60, "a"}, {60, 70, "b"}}, ""},
      {"a video of another length", 200, {segment(0, 20, 260)}, {}, {}, ""},
      {"a length within a second", 200, {segment(30, 40, 200.9, "a")}, spans({{30, 40}}), {{30, 40, "a"}}, ""},
      {"a length just over a second off", 200, {segment(30, 40, 201.1)}, {}, {}, ""},
      {"an unknown length counts as this one", 200, {segment(30, 40, 0, "a")}, spans({{30, 40}}), {{30, 40, "a"}}, ""},
      {"a segment past the end stops at it", 200, {segment(150, 260, 0, "a")}, spans({{150, 200}}),
       {{150, 200, "a"}}, ""},
      {"a segment after the end", 200, {segment(210, 230)}, {}, {}, ""},
      {"exactly half may go", 200, {segment(50, 150, 200, "a")}, spans({{50, 150}}), {{50, 150, "a"}}, ""},
      {"80 % is kept whole", 200, {segment(20, 180, 200, "a")}, {}, {{20, 180, "a"}},
       "the cut would take more than half of the song"},
      {"less than 30 s would be left", 50, {segment(0, 25, 50, "a")}, {}, {{0, 25, "a"}},
       "the cut would leave less than 30 s"},
      {"more segments than a record keeps", 200, many, {}, {}, "SponsorBlock marks more than 20 segments"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SongCut cut = judge_segments(c.segments, c.media);
    EXPECT_EQ(cut.spans, c.spans);
    EXPECT_EQ(cut.kept_whole, c.kept_whole);
    if (c.name != std::string("more segments than a record keeps")) {
      EXPECT_EQ(cut.segments, c.taken);
    }
  }
}

}  // namespace
}  // namespace songcrate

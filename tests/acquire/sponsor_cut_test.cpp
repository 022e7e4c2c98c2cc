// Songs cut by SponsorBlock's answers in a run's own conversion: fixture media made of tones, the parts
// marked as not music in a tone of their own, so that the packed MP3 shows where each cut fell.
#include <cmath>
#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquire/fetch_playlist.h"
#include "acquire/sponsor_block.h"
#include "base/text.h"
#include "platform/process.h"
#include "support/extractor_fixture.h"
#include "support/files.h"
#include "support/fixture_server.h"
#include "support/run_context.h"
#include "tools/ffmpeg.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExtractorFixture;

// The tone of the parts SponsorBlock marks; music is 440 Hz or 880 Hz, a change between them showing a join.
constexpr int talk_hz = 2000;

struct Piece {
  double seconds;
  int hz;
  double height = 0.5;  // of full scale
};

double length_of(const std::vector<Piece>& pieces) {
  double total = 0;
  for (const Piece& piece : pieces) total += piece.seconds;
  return total;
}

// Writes the pieces one after the other as AAC in an M4A file.
void make_tones(const fs::path& file, const std::vector<Piece>& pieces) {
  std::string frequency;
  std::string height;
  double at = 0;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    at += pieces[i].seconds;
    frequency += "if(lt(t," + std::to_string(at) + ")," + std::to_string(pieces[i].hz) + ",";
    height += "if(lt(t," + std::to_string(at) + ")," + std::to_string(pieces[i].height) + ",";
  }
  frequency += std::to_string(pieces.back().hz) + std::string(pieces.size() - 1, ')');
  height += std::to_string(pieces.back().height) + std::string(pieces.size() - 1, ')');
  fs::create_directories(file.parent_path());
  ProcessOptions options;
  options.capture_stderr = true;
  const ProcessResult run = run_process(
      "ffmpeg", {"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                 "aevalsrc=exprs='" + height + "*sin(2*PI*t*" + frequency + ")':s=44100:d=" + std::to_string(length_of(pieces)), "-c:a",
                 "aac", "-b:a", "128k", path_utf8(file)},
      options);
  ASSERT_TRUE(run.succeeded()) << run.err;
}

// The MP3's tones as they follow each other, from zero crossings in windows of 10 ms; a window where one tone
// gives way to the next may read as either, and runs shorter than 30 ms are taken as part of their neighbours.
// `seconds` is the decoded length, which leaves out the encoder's delay and padding as players do.
std::vector<Piece> tones_of(const fs::path& mp3, double* seconds) {
  std::string bytes;
  EXPECT_TRUE(ffmpeg_decode_samples(mp3, [&](std::string_view chunk) { bytes.append(chunk); }));
  constexpr std::size_t window = decoded_sample_rate / 100;
  std::vector<Piece> runs;
  const std::size_t count = bytes.size() / 2;
  *seconds = static_cast<double>(count) / decoded_sample_rate;
  const auto sample = [&](std::size_t i) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  };
  for (std::size_t start = 0; start + window <= count; start += window) {
    int crossings = 0;
    for (std::size_t i = start + 1; i < start + window; ++i) crossings += (sample(i - 1) < 0) != (sample(i) < 0);
    const double hz = crossings * 50.0;  // two crossings a period, a hundred windows a second
    const int tone = hz < 660 ? 440 : hz < 1400 ? 880 : talk_hz;
    if (!runs.empty() && runs.back().hz == tone) {
      runs.back().seconds += 0.01;
    } else {
      runs.push_back({0.01, tone});
    }
  }
  std::vector<Piece> merged;
  for (const Piece& run : runs) {
    if (!merged.empty() && (merged.back().hz == run.hz || run.seconds < 0.03)) {
      merged.back().seconds += run.seconds;
    } else {
      merged.push_back(run);
    }
  }
  return merged;
}

double ffprobe_seconds(const fs::path& file) {
  ProcessOptions options;
  options.capture_stdout = true;
  const ProcessResult run = run_process(
      "ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path_utf8(file)}, options);
  return run.succeeded() ? std::stod(run.out) : -1;
}

// The pieces of the song once cut, and the tones its MP3 shows, agree to within 50 ms at every change; the
// MP3 is as long as the pieces to within 10 ms as played, and as ffprobe states it, which counts LAME's own
// delay and the padding of its last frame too (25 to 52 ms).
void expect_tones(const fs::path& mp3, const std::vector<Piece>& expected) {
  const double stated = ffprobe_seconds(mp3);
  EXPECT_GE(stated, length_of(expected) + 0.02);
  EXPECT_LE(stated, length_of(expected) + 0.06);
  double played = 0;
  const std::vector<Piece> found = tones_of(mp3, &played);
  EXPECT_NEAR(played, length_of(expected), 0.01);
  ASSERT_EQ(found.size(), expected.size());
  double found_at = 0;
  double expected_at = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE("piece " + std::to_string(i));
    EXPECT_EQ(found[i].hz, expected[i].hz);
    found_at += found[i].seconds;
    expected_at += expected[i].seconds;
    if (i + 1 < found.size()) {
      EXPECT_NEAR(found_at, expected_at, 0.05);
    }
  }
}

struct CutCase {
  std::string id;
  std::vector<Piece> media;
  json own;     // the song's entry in the answer; null: none
  json others;  // other videos' entries under the same prefix
  std::vector<Piece> packed;
  std::vector<CutSegment> cut;
  std::string kept_whole;
};

json marked(double start, double end, const std::string& uuid, double video_duration = 60) {
  return {{"segment", {start, end}}, {"UUID", uuid}, {"category", "music_offtopic"}, {"actionType", "skip"},
          {"videoDuration", video_duration}};
}

std::string hash_prefix(const std::string& id) {
  std::string error;
  const std::string address = sponsor_block_address("", id, &error).value_or("");
  return address.substr(std::string("/api/skipSegments/").size(), 4);
}

// A playlist of the cases' songs, and a SponsorBlock fixture that answers for them under /«name».
struct CutWorld {
  ExtractorFixture fixture;
  test::TempDir answers;
  std::unique_ptr<test::FixtureServer> sponsor_block;

  explicit CutWorld(const std::vector<CutCase>& cases) {
    json entries = json::array();
    for (const CutCase& c : cases) {
      make_tones(fixture.www / "media" / (c.id + ".m4a"), c.media);
      fixture.add_video(c.id, {{"title", c.id}, {"formats", {test::fixture_format(fixture.server->url("/media/" + c.id + ".m4a"))}}});
      entries.push_back(test::fixture_entry(c.id, c.id));
    }
    fixture.add_playlist("PLcut", "Cuts", entries);
    sponsor_block = std::make_unique<test::FixtureServer>(answers.path, 0,
                                                          fs::path(SONGCRATE_SOURCE_DIR) / "tests/support/self_signed.pem");
  }

  // Writes the cases' answers under /«name»/api/skipSegments/«prefix», videos that share a prefix together.
  std::string serve(const std::string& name, const std::vector<CutCase>& cases) const {
    std::map<std::string, json> by_prefix;
    for (const CutCase& c : cases) {
      json& listed = by_prefix[hash_prefix(c.id)];
      if (!listed.is_array()) listed = json::array();
      for (const json& other : c.others) listed.push_back(other);
      if (!c.own.is_null()) listed.push_back({{"videoID", c.id}, {"segments", c.own}});
    }
    for (const auto& [prefix, listed] : by_prefix) {
      if (listed.empty()) continue;
      fs::create_directories(answers.path / name / "api" / "skipSegments");
      test::write_file(answers.path / name / "api" / "skipSegments" / prefix, listed.dump());
    }
    return sponsor_block->url("/" + name);
  }

  FetchPlaces places() const {
    const FetchPlaces made{fixture.folder / "covers", fixture.folder / "music"};
    fs::create_directories(made.album_covers_dir);
    fs::create_directories(made.music_dir);
    return made;
  }
};

std::string song_lines(const std::vector<CutCase>& cases) {
  std::string lines;
  const std::string n = std::to_string(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    lines += "\r[" + std::to_string(i + 1) + "/" + n + "] OK - " + cases[i].id + std::string(30, ' ') + "\n";
  }
  return lines;
}

// Each song is cut where its own segments, judged, say: the packed MP3 has the cut song's length and its
// tones join where the cut fell; the run says once how many songs were cut, and each song keeps what was cut.
TEST(SponsorCut, SongsLoseWhatSponsorBlockMarksAsNotMusic) {
  const std::vector<Piece> three = {{20, 440}, {15, talk_hz}, {25, 880}};
  const std::vector<CutCase> cases = {
      {"none", {{60, 440}}, nullptr, json::array(), {{60, 440}}, {}, ""},
      {"intro", {{8, talk_hz}, {52, 440}}, {marked(0.5, 8, "i1")}, json::array(), {{52, 440}}, {{0, 8, "i1"}}, ""},
      {"both", {{8, talk_hz}, {42, 440}, {10, talk_hz}}, {marked(0, 8, "b1"), marked(50, 59.5, "b2")}, json::array(),
       {{42, 440}}, {{0, 8, "b1"}, {50, 60, "b2"}}, ""},
      {"overlap", three, {marked(20, 30, "o1"), marked(25, 35, "o2")}, json::array(), {{20, 440}, {25, 880}},
       {{20, 30, "o1"}, {25, 35, "o2"}}, ""},
      {"other", three, json::array(), {{{"videoID", "someone-else"}, {"segments", {marked(20, 35, "x1")}}}}, three, {}, ""},
      {"length", three, {marked(20, 35, "l1", 75)}, json::array(), three, {}, ""},
      {"most", {{6, 440}, {48, talk_hz}, {6, 880}}, {marked(6, 54, "m1")}, json::array(), {{6, 440}, {48, talk_hz}, {6, 880}},
       {}, "the cut would leave less than 30 s"},
  };
  CutWorld world(cases);
  test::TestRun pass;
  pass.context.settings.sponsor_block_server = world.serve("answers", cases);
  PlaylistRun run;
  ASSERT_TRUE(fetch_playlist(pass.context, test::fixture_playlist_address("PLcut"), world.places(), run));

  const std::string transcript = test::without_progress_writes(pass.transcript);
  EXPECT_NE(transcript.find("\nDownloading music files...\n\n" + song_lines(cases) +
                            "\nMusic download complete\nCut non-music parts from 3 songs (SponsorBlock)\n\n"),
            std::string::npos)
      << transcript;
  ASSERT_EQ(run.songs.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].id);
    const Song& song = run.songs[i];
    ASSERT_EQ(song.audio, SongStep::done);
    EXPECT_EQ(song.cut, cases[i].cut);
    EXPECT_EQ(song.kept_whole, cases[i].kept_whole);
    EXPECT_FALSE(song.unasked);
    expect_tones(*song.audio_file, cases[i].packed);
    // The script's play length is the cut song's.
    EXPECT_NEAR(song.mp3.seconds, length_of(cases[i].packed), 1.0);
  }
}

// A song is levelled by the loudness of what the cut leaves of it: a loud skit cut out of a quiet song no
// longer holds the song down. Cut and gain are made in the one conversion.
TEST(SponsorCut, ACutSongIsLevelledByWhatIsLeft) {
  const std::vector<CutCase> cases = {
      {"skit", {{10, talk_hz, 0.9}, {50, 440, 0.05}}, {marked(0, 10, "k1")}, json::array(), {{50, 440}}, {{0, 10, "k1"}}, ""},
  };
  CutWorld world(cases);
  test::TestRun pass;
  pass.context.settings.sponsor_block_server = world.serve("answers", cases);
  pass.context.settings.loudness_target = -14;
  PlaylistRun run;
  ASSERT_TRUE(fetch_playlist(pass.context, test::fixture_playlist_address("PLcut"), world.places(), run));
  ASSERT_EQ(run.songs.size(), 1U);
  ASSERT_EQ(run.songs[0].audio, SongStep::done);
  expect_tones(*run.songs[0].audio_file, cases[0].packed);
  Loudness packed;
  std::string error;
  ASSERT_TRUE(ffmpeg_measure_loudness(*run.songs[0].audio_file, {}, PeakKind::sample, &packed, &error)) << error;
  // Measured with the skit, the gain would leave the song near -42 LUFS.
  EXPECT_NEAR(packed.integrated_lufs, -14, 1);
}

// A SponsorBlock that fails in any way leaves every song whole, says so in one line for the run, and keeps
// the songs' own lines as they are.
TEST(SponsorCut, AFailingSponsorBlockLeavesTheSongsWhole) {
  const std::vector<Piece> media = {{8, talk_hz}, {52, 440}};
  const std::vector<CutCase> cases = {
      {"first", media, {marked(0, 8, "f1")}, json::array(), media, {}, ""},
      {"second", media, {marked(0, 8, "s1")}, json::array(), media, {}, ""},
  };
  CutWorld world(cases);
  world.serve("answers", cases);
  fs::create_directories(world.answers.path / "malformed" / "api" / "skipSegments");
  for (const CutCase& c : cases)
    test::write_file(world.answers.path / "malformed" / "api" / "skipSegments" / hash_prefix(c.id), "[{\"videoID\": ");
  const struct {
    const char* name;
    std::string server;
    std::string reason;
  } failures[] = {
      {"a server error", world.sponsor_block->url("/status/500"), "it answered HTTP 500"},
      {"malformed JSON", world.sponsor_block->url("/malformed"), "the answer is not a list of videos"},
      {"slower than the bound", world.sponsor_block->url("/slow-head/5/answers"), "timed out"},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.name);
    fs::remove_all(world.fixture.folder / "music");
    test::TestRun pass;
    pass.context.settings.sponsor_block_server = failure.server;
    pass.context.settings.sponsor_block_time_limit = std::chrono::milliseconds(500);
    PlaylistRun run;
    ASSERT_TRUE(fetch_playlist(pass.context, test::fixture_playlist_address("PLcut"), world.places(), run));
    const std::string transcript = test::without_progress_writes(pass.transcript);
    const std::regex warning("\nMusic download complete\nWARNING: SponsorBlock failed \\(([^\n]*)\\); 2 songs were "
                             "not checked for non-music parts\n\n$");
    std::smatch said;
    ASSERT_TRUE(std::regex_search(transcript, said, warning)) << transcript;
    EXPECT_NE(said[1].str().find(failure.reason), std::string::npos) << said[1];
    EXPECT_NE(transcript.find("\nDownloading music files...\n\n" + song_lines(cases) + "\nMusic download complete\n"),
              std::string::npos)
        << transcript;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].id);
      ASSERT_EQ(run.songs[i].audio, SongStep::done);
      EXPECT_TRUE(run.songs[i].cut.empty());
      EXPECT_TRUE(run.songs[i].unasked);
      expect_tones(*run.songs[i].audio_file, media);
    }
  }
}

}  // namespace
}  // namespace songcrate

// Runs the program as built over a local playlist, then again under the same name after one song of the
// playlist was replaced by another; bench/rerun.sh prints what it writes. Each round has a home of its own,
// so its first run starts without an earlier pack. For each run it writes one line:
//   run <round> <first|second> <seconds> <exit code> <video extractions> <listings> <songs downloaded>
//       <songs kept> <songs in the script>
// The counts come from the test plugin's log (extractions) and the program's own console lines (OK and KEPT
// lines of the audio pass, the script's song count), which are what a user sees.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/console_run.h"
#include "support/environment.h"
#include "support/extractor_fixture.h"
#include "support/fake_programs.h"
#include "support/files.h"
#include "support/images.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const char* const playlist_id = "PLrerun";

std::string song_id(int number) {
  char id[16];
  std::snprintf(id, sizeof id, "r%02d", number);
  return id;
}

// A square cover as large as the service's album art, with noise so that it encodes to a realistic size.
std::string cover_bytes(int number) {
  const double red = (number * 53) % 256, green = (number * 101) % 256, blue = (number * 197) % 256;
  auto noise = vips::VImage::gaussnoise(544, 544, vips::VImage::option()->set("mean", 0.0)->set("sigma", 40.0));
  auto image = (songcrate::test::solid_image(544, 544, {red, green, blue}) + noise)
                   .cast(VIPS_FORMAT_UCHAR)
                   .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
  return songcrate::test::encoded_image(image, ".jpg");
}

void add_song(songcrate::test::ExtractorFixture& fixture, int number, const std::string& tone) {
  const std::string id = song_id(number);
  const std::string cover = "/covers/" + id + ".jpg";
  songcrate::test::write_file(fixture.www / cover.substr(1), cover_bytes(number));
  // Square and 544 wide: the cover is taken as listed, with no probe of the service's own stills.
  fixture.add_video(id, {{"title", "Rerun Song " + id.substr(1)},
                         {"artist", "Bench Band"},
                         {"thumbnails", {{{"url", fixture.server->url(cover)}, {"width", 544}, {"height", 544}}}},
                         {"formats", {songcrate::test::fixture_format(tone)}}});
}

void set_playlist(songcrate::test::ExtractorFixture& fixture, const std::vector<int>& numbers) {
  json entries = json::array();
  for (int number : numbers) {
    const std::string id = song_id(number);
    entries.push_back(songcrate::test::fixture_entry(id, fixture.data["videos"][id]["title"].get<std::string>()));
  }
  fixture.add_playlist(playlist_id, "Rerun Mix", entries);
}

std::size_t count_matches(const std::string& text, const std::regex& pattern) {
  return static_cast<std::size_t>(
      std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

struct Figures {
  double seconds = 0;
  int exit_code = -1;
  std::size_t extractions = 0, listings = 0, downloaded = 0, kept = 0, in_script = 0;
};

Figures timed_run(const songcrate::test::ExtractorFixture& fixture, const fs::path& home, const fs::path& tools,
                  const std::string& input, const fs::path& transcript) {
  const std::size_t before = fixture.calls().size();
  const auto start = std::chrono::steady_clock::now();
  const auto run = songcrate::test::run_songcrate(home, input, {songcrate::test::path_with_first(tools)});
  Figures figures;
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.exit_code = run.exit_code;
  const auto calls = fixture.calls();
  for (std::size_t i = before; i < calls.size(); ++i) {
    (calls[i]["id"] == playlist_id ? figures.listings : figures.extractions)++;
  }
  // The audio pass's final line of each song, after its progress writes.
  static const std::regex downloaded(R"(\r\[\d+/\d+\] OK - )");
  static const std::regex kept(R"(\r\[\d+/\d+\] KEPT - )");
  static const std::regex script(R"(Created: .* Playlist \((\d+) songs\))");
  figures.downloaded = count_matches(run.output, downloaded);
  figures.kept = count_matches(run.output, kept);
  std::smatch match;
  if (std::regex_search(run.output, match, script)) figures.in_script = std::stoul(match[1]);
  songcrate::test::write_file(transcript, run.output);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: bench_rerun <figures file> <songs> <seconds per song> <rounds>\n");
    return 2;
  }
  const int songs = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  const int rounds = std::atoi(argv[4]);
  if (songs < 2 || rounds < 1) {
    std::fprintf(stderr, "bench_rerun: at least 2 songs and 1 round\n");
    return 2;
  }
  // The plugin answers the real service's addresses: should a child yt-dlp not load it, it meets a dead proxy
  // instead of the internet.
  songcrate::test::EnvironmentOverride offline(songcrate::test::offline_environment());
  songcrate::test::ExtractorFixture fixture;
  const std::string tone = fixture.media("bench.m4a", seconds);
  for (int number = 1; number <= songs + 1; ++number) add_song(fixture, number, tone);
  // The start-up checks want a JavaScript runtime; yt-dlp's plugin extractors never call it.
  const fs::path tools = fixture.folder / "tools";
  songcrate::test::write_fake_program(tools, "deno", "echo 'deno 2.5.0'");

  std::vector<int> first, second;
  for (int number = 1; number <= songs; ++number) first.push_back(number);
  // One song in the middle gives way to one the earlier pack cannot have.
  second = first;
  second[songs / 2] = songs + 1;

  const std::string input = "\nBench Rerun\n" + songcrate::test::fixture_playlist_address(playlist_id) + "\n\n";
  std::ofstream out(argv[1]);
  out.precision(6);
  out << std::fixed;
  int status = 0;
  for (int round = 1; round <= rounds; ++round) {
    const fs::path home = fixture.folder / ("home_" + std::to_string(round));
    fs::create_directories(home);
    for (const auto& [which, numbers] : {std::pair{"first", first}, std::pair{"second", second}}) {
      set_playlist(fixture, numbers);
      const fs::path transcript = fs::path(argv[1]).parent_path() / ("round" + std::to_string(round) + "_" + which + ".txt");
      const Figures f = timed_run(fixture, home, tools, input, transcript);
      out << "run " << round << " " << which << " " << f.seconds << " " << f.exit_code << " " << f.extractions
          << " " << f.listings << " " << f.downloaded << " " << f.kept << " " << f.in_script << "\n";
      out.flush();
      if (f.exit_code != 0) status = 1;
    }
  }
  return status;
}

// Fetches a local playlist as a run does (the covers pass and, beside it, the downloads, the conversions, the
// Subwoofer data and each song's part); bench/acquire.sh times it and prints the extractions the test plugin
// logged, the time from the last description to the end over one song's own work, the peak memory and the
// CPU use. With a number of rounds, it then alternates whole runs with a plain sequence of the same outside
// commands, one after the other (one extractor run per video and pass, yt-dlp converting, the Subwoofer data
// made in line), and writes each one's time.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <optional>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include <mutex>

#include "acquire/audio_pass.h"
#include "acquire/fetch_playlist.h"
#include "acquire/metadata_pass.h"
#include "acquire/sponsor_block.h"
#include "pack/archive.h"
#include "pack/song_files.h"
#include "playlist/lua_playlist.h"
#include "tools/ffmpeg.h"
#include "audio/subwoofer.h"
#include "common/files.h"
#include "common/http.h"
#include "common/run_context.h"
#include "support/environment.h"
#include "support/extractor_fixture.h"
#include "support/files.h"
#include "support/fixture_server.h"
#include "support/images.h"
#include "support/run_context.h"
#include "tools/extractor.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The audio pass's limits; BENCH_SONGS_PER_START (1 = a download run as soon as any song waits, as before
// runs were batched) sets how many songs make a download run due, for a before-and-after.
songcrate::AudioPassLimits bench_limits() {
  songcrate::AudioPassLimits limits;
  if (const char* per_start = std::getenv("BENCH_SONGS_PER_START")) limits.songs_per_start = std::stoul(per_start);
  return limits;
}

// A step the bench relies on: one that fails ends the bench, rather than timing a run that did not do its
// work.
void require(bool done, const char* what) {
  if (done) return;
  std::fprintf(stderr, "bench: %s failed\n", what);
  std::exit(1);
}

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::size_t count_files(const fs::path& folder) {
  std::size_t n = 0;
  for (const auto& item : fs::directory_iterator(folder)) n += item.is_regular_file() ? 1 : 0;
  return n;
}

struct PackFolders {
  fs::path base, covers, music;
};

PackFolders make_pack(const fs::path& base) {
  PackFolders pack{base, base / "vehicles" / "common" / "album_covers", base / "art" / "sound" / "music"};
  fs::create_directories(pack.covers);
  fs::create_directories(pack.music);
  return pack;
}

// What a plain script does with the same programs: list once, describe each video in an extractor run of its
// own and fetch its cover, then download each video in a run of its own (which extracts it again) and make
// its Subwoofer data right after.
void plain_sequence(const std::string& address, const PackFolders& pack) {
  songcrate::ExtractorOptions listing;
  listing.flat_listing = true;
  const auto playlist = songcrate::extractor_describe(listing, address);
  std::vector<std::string> ids;
  for (const auto& entry : playlist.record["entries"]) ids.push_back(entry["id"].get<std::string>());
  const songcrate::ExtractorOptions describe;
  for (const auto& id : ids) {
    const auto described =
        songcrate::extractor_describe(describe, songcrate::test::test_settings().video_page_base + id);
    const auto image = songcrate::http_get(described.record["thumbnails"][0]["url"].get<std::string>(),
                                           songcrate::HttpLimits{});
    require(songcrate::write_file_bytes(pack.covers / (id + "_art.png"), image.body), "writing a cover");
  }
  songcrate::ExtractorOptions download;
  download.format = songcrate::audio_format_preference;
  download.output_folder = pack.music;
  download.extract_mp3 = true;
  for (const auto& id : ids) {
    download.output_name = id + ".%(ext)s";
    require(songcrate::extractor_download(download, songcrate::test::test_settings().video_page_base + id).ok,
            "a download");
    require(songcrate::create_bass_track(pack.music / (id + ".mp3"), pack.music / (id + "_bass.mp3")), "a bass track");
    require(songcrate::generate_json_amplitude_data(pack.music / (id + ".mp3"), pack.music / (id + "_data.json")),
            "amplitude data");
  }
}

// CPU seconds (user and system) of this process and of its children reaped so far.
double cpu_seconds() {
  double total = 0;
  for (const int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + double(usage.ru_stime.tv_sec) +
             double(usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Each finished song's files compressed into a part of its own, as a run does, under their names in the pack.
songcrate::FinishSong part_maker(const fs::path& folder, const fs::path& music) {
  return [folder, music](songcrate::Song& song) {
    songcrate::PackContents part;
    part.archive = folder / (std::to_string(song.position) + ".zip");
    for (const std::string& name : {songcrate::song_audio_name(song.name), songcrate::bass_track_name(song.name),
                                    songcrate::amplitude_name(song.name)})
      part.entries.push_back({"music/" + name, songcrate::EntrySource::file, music / name, {}, {}, {}});
    if (song.cover) part.entries.push_back({"covers/" + song.name, songcrate::EntrySource::bytes, {}, {}, *song.cover, {}, {}});
    if (songcrate::create_zip_archive(part).ok) song.part = part.archive;
  };
}

// What a run does once the songs are fetched: the script and the mosaic, then the archive, which copies the
// parts as they are.
bool pack_fetched(const songcrate::Reporter& out, const songcrate::PlaylistRun& run, const fs::path& archive) {
  const songcrate::PlaylistFiles files = songcrate::generate_lua_playlist(out, run, "Bench Mix", "bench_mix", "\r\n");
  songcrate::PackContents pack;
  pack.archive = archive;
  for (const auto& song : run.songs) {
    if (song.part.empty()) continue;
    for (const std::string& name : {songcrate::song_audio_name(song.name), songcrate::bass_track_name(song.name),
                                    songcrate::amplitude_name(song.name)})
      pack.entries.push_back({"music/" + name, songcrate::EntrySource::archive_entry, {}, "music/" + name, {}, {}, song.part});
    if (song.cover)
      pack.entries.push_back({"covers/" + song.name, songcrate::EntrySource::archive_entry, {}, "covers/" + song.name, {}, {}, song.part});
  }
  if (files.mosaic) pack.entries.push_back({"covers/mosaic.png", songcrate::EntrySource::bytes, {}, {}, *files.mosaic, {}, {}});
  pack.entries.push_back({"scripts/playlist.lua", songcrate::EntrySource::bytes, {}, {}, files.script, {}, {}});
  return files.ok && songcrate::create_zip_archive(pack).ok;
}

// A reporter to the console that notes when the covers pass ended: its last description had answered.
songcrate::Reporter noting_reporter(double* covers_end) {
  songcrate::Reporter console = songcrate::console_reporter();
  songcrate::Reporter noting = console;
  noting.write = [console, covers_end](std::string_view text) {
    if (text.find("Album covers downloaded") != std::string_view::npos) *covers_end = now_seconds();
    console.write(text);
  };
  return noting;
}

// One song's own work, alone: its download from its record, its conversion and its Subwoofer data.
double one_song_work(const json& record, const fs::path& folder) {
  fs::create_directories(folder);
  songcrate::ExtractorOptions options;
  options.format = songcrate::audio_format_preference;
  options.output_folder = folder;
  options.output_name = "one.%(ext)s";
  std::optional<fs::path> file;
  std::string codec;
  songcrate::BatchHandlers handlers;
  handlers.on_file = [&](const std::string&, const fs::path& path, const std::string& reported) {
    file = path;
    codec = reported;
  };
  const double start = now_seconds();
  require(songcrate::extractor_download_records(options, {&record}, folder / "one.json", handlers).ok, "one download");
  std::string error;
  if (!file || !songcrate::ffmpeg_to_mp3(*file, codec, folder / "one.mp3", {}, &error)) return 0;
  require(songcrate::create_bass_track(folder / "one.mp3", folder / "one_bass.mp3"), "one bass track");
  require(songcrate::generate_json_amplitude_data(folder / "one.mp3", folder / "one_data.json"), "one amplitude file");
  return now_seconds() - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: bench_acquire <timings file> <songs> <seconds per song> [rounds]\n");
    return 2;
  }
  const int songs = std::atoi(argv[2]);
  const double seconds = std::atof(argv[3]);
  // The plugin answers the real service's addresses: should a child yt-dlp not load it, it meets a dead proxy
  // instead of the internet.
  songcrate::test::EnvironmentOverride offline(songcrate::test::offline_environment());
  songcrate::test::ExtractorFixture fixture(SONGCRATE_TEST_HTTP_PORT);
  const std::string tone = fixture.media("bench.m4a", seconds);
  // Each extraction waits this long, as YouTube's page, player and challenge take (the plugin reads it).
  const char* delay = std::getenv("SONGCRATE_FIXTURE_DELAY");
  std::fprintf(stderr, "extraction delay: %s s\n", delay != nullptr ? delay : "0");
  std::mt19937 random(1);
  json entries = json::array();
  for (int i = 1; i <= songs; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "b%02d", i);
    const std::string title = "Bench Song " + std::string(id + 1) + ": Live";
    // A real picture, since covers that are not images are refused on arrival.
    const std::string cover = songcrate::test::encoded_image(
        songcrate::test::solid_image(544, 544,
                                     {double(random() % 256), double(random() % 256), double(random() % 256)}),
        ".jpg");
    const fs::path cover_file = fixture.www / "covers" / (std::string(id) + ".jpg");
    fs::create_directories(cover_file.parent_path());
    std::ofstream(cover_file, std::ios::binary) << cover;
    fixture.add_video(id, {{"title", title},
                           {"artist", "Bench Band"},
                           {"thumbnails", {{{"url", fixture.server->url("/covers/" + std::string(id) + ".jpg")},
                                            {"width", 544}, {"height", 544}}}},
                           {"formats", {songcrate::test::fixture_format(tone)}}});
    entries.push_back(songcrate::test::fixture_entry(id, title));
  }
  fixture.add_playlist("PLbench", "Bench Mix", entries);
  const std::string address = songcrate::test::fixture_playlist_address("PLbench");

  const fs::path base = fixture.folder / "Bench_Songcrate";
  const fs::path covers = base / "vehicles" / "common" / "album_covers";
  const fs::path music = base / "art" / "sound" / "music";
  fs::create_directories(covers);
  fs::create_directories(music);

  // SponsorBlock is asked about every song as a run asks it, here of a loopback server over HTTPS: each
  // answer marks the song's first two seconds, which its pool job then judges against the download's length.
  songcrate::test::TempDir answers;
  std::map<std::string, json> by_prefix;
  for (const auto& entry : entries) {
    const std::string id = entry["id"].get<std::string>();
    std::string error;
    const std::string asked = songcrate::sponsor_block_address("", id, &error).value_or("");
    require(!asked.empty(), "a SponsorBlock address");
    json& listed = by_prefix[asked.substr(std::string("/api/skipSegments/").size(), 4)];
    if (!listed.is_array()) listed = json::array();
    listed.push_back({{"videoID", id},
                      {"segments", {{{"segment", {0, 2}}, {"UUID", "u-" + id}, {"category", "music_offtopic"},
                                     {"videoDuration", seconds}}}}});
  }
  fs::create_directories(answers.path / "api" / "skipSegments");
  for (const auto& [prefix, listed] : by_prefix)
    std::ofstream(answers.path / "api" / "skipSegments" / prefix, std::ios::binary) << listed.dump();
  songcrate::test::FixtureServer sponsor_block(answers.path, 0,
                                               fs::path(SONGCRATE_SOURCE_DIR) / "tests/support/self_signed.pem");
  songcrate::RunSettings settings = songcrate::test::test_settings();
  // SONGCRATE_BENCH_SPONSORBLOCK=off times the runs without the questions, for the figure before and after.
  const char* asking = std::getenv("SONGCRATE_BENCH_SPONSORBLOCK");
  const bool ask = asking == nullptr || std::string(asking) != "off";
  if (ask) settings.sponsor_block_server = sponsor_block.url("");
  std::fprintf(stderr, "SponsorBlock: %s\n", ask ? "asked of a loopback server" : "not asked");

  songcrate::PlaylistRun run;
  const std::size_t calls_before = fixture.calls().size();
  double covers_end = 0;
  const songcrate::RunContext context{settings, noting_reporter(&covers_end)};
  fs::create_directories(base / "parts");
  const double cpu_before = cpu_seconds();
  const double t0 = now_seconds();
  const bool fetched = songcrate::fetch_playlist(context, address, songcrate::FetchPlaces{covers, music}, run, {}, {},
                                                 part_maker(base / "parts", music), bench_limits());
  const double fetched_at = now_seconds();
  const bool packed = pack_fetched(context.out, run, fixture.folder / "Bench_Songcrate.zip");
  const double t2 = now_seconds();
  const double cpu = cpu_seconds() - cpu_before;
  rusage own{};
  getrusage(RUSAGE_SELF, &own);
  bool all_fetched = fetched && packed;
  std::size_t judged = 0;
  for (const auto& song : run.songs) {
    all_fetched = all_fetched && song.audio == songcrate::SongStep::done;
    if (!song.kept_whole.empty()) ++judged;
  }
  // Each answer's segment leaves a song of 30 s too short, so a song judged is kept whole and says why.
  std::fprintf(stderr, "songs whose SponsorBlock answer was judged: %zu of %zu\n", judged, run.songs.size());
  const double one_song = run.songs.empty() ? 0 : one_song_work(run.songs.back().record, fixture.folder / "one");
  // The plugin logs every extraction: the playlist's listing, a video's description (one with the fallback
  // format is a retry), or a video extracted again to download it (which the records should make needless).
  std::size_t listings = 0, descriptions = 0, retries = 0, for_download = 0;
  const auto calls = fixture.calls();
  for (std::size_t i = calls_before; i < calls.size(); ++i) {
    if (calls[i]["id"] == "PLbench") {
      ++listings;
    } else if (calls[i]["download"].get<bool>()) {
      ++for_download;
    } else {
      ++descriptions;
      if (calls[i]["format"] == songcrate::fallback_format) ++retries;
    }
  }

  std::ofstream out(argv[1]);
  out.precision(17);
  // bench/acquire.sh tells this program's own children from nested ones by their parent's id.
  out << "pid " << getpid() << " 0 0 0\n";
  out << "fetch " << t0 << " " << t2 << " " << all_fetched << " " << count_files(music) << "\n";
  out << "tail " << t2 - covers_end << " " << one_song << " " << t2 - fetched_at << " 0\n";
  out << "usage " << cpu << " " << t2 - t0 << " " << std::thread::hardware_concurrency() << " " << own.ru_maxrss << "\n";
  out << "extractions " << descriptions + for_download << " " << songs << " " << listings << " " << retries << " "
      << for_download << "\n";
  if (!all_fetched) return 1;

  const int rounds = argc == 5 ? std::atoi(argv[4]) : 0;
  for (int round = 1; round <= rounds; ++round) {
    const PackFolders ours = make_pack(fixture.folder / ("Ours_" + std::to_string(round)));
    const double a = now_seconds();
    songcrate::PlaylistRun again;
    fs::create_directories(ours.base / "parts");
    require(songcrate::fetch_playlist(context, address, songcrate::FetchPlaces{ours.covers, ours.music}, again, {}, {},
                                      part_maker(ours.base / "parts", ours.music), bench_limits()),
            "a run's fetch");
    pack_fetched(context.out, again, ours.base.string() + ".zip");
    const double b = now_seconds();
    plain_sequence(address, make_pack(fixture.folder / ("Plain_" + std::to_string(round))));
    const double c = now_seconds();
    out << "round " << b - a << " " << c - b << " 0 0\n";
  }
  return 0;
}

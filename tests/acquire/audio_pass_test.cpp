#include "acquire/audio_pass.h"
#include "acquire/metadata_pass.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <regex>

#include <gtest/gtest.h>

#include "base/text.h"
#include "platform/process.h"
#include "support/environment.h"
#include "support/extractor_fixture.h"
#include "support/fake_programs.h"
#include "support/files.h"
#include "support/run_context.h"
#include "tools/extractor.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExtractorFixture;
using test::fixture_entry;
using test::fixture_format;
using test::fixture_playlist_address;
using test::fixture_video_address;
using test::names_in;
using test::read_file;

const std::string pad20(20, ' ');
const std::string pad30(30, ' ');

// Splits the pass's output into its progress writes (which depend on how the transfer was chunked) and
// the rest, which is fixed.
struct Transcript {
  std::vector<std::smatch> progress;
  std::string rest;
};

Transcript split_progress(const std::string& output, const std::regex& progress_write) {
  Transcript t;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), progress_write); it != std::sregex_iterator(); ++it) {
    t.progress.push_back(*it);
  }
  t.rest = std::regex_replace(output, progress_write, "");
  return t;
}

// The playlist at `address` listed and described by the covers pass (its lines dropped), covers going to
// a folder of their own below `root`.
PlaylistRun described(const std::string& address, const fs::path& root) {
  const fs::path covers = root / "covers";
  fs::create_directories(covers);
  PlaylistRun run;
  test::TestRun pass;
  EXPECT_TRUE(download_playlist_album_covers(pass.context, address, covers, run));
  return run;
}

// The audio pass over `run`, and its transcript.
std::string audio_pass(PlaylistRun& run, const fs::path& music_dir, const AudioPassLimits& limits = {}) {
  test::TestRun pass;
  EXPECT_TRUE(download_playlist_music(pass.context, run, music_dir, limits));
  return pass.transcript;
}

TEST(AudioPass, EachSongsOutcomeAndFiles) {
  ExtractorFixture fixture;
  const std::string tone = fixture.media("tone.m4a");
  const std::string long_title = "Long Title " + std::string(34, 'z');  // 45 characters
  auto song = [&](const char* id, const std::string& title) { fixture.add_song(id, title); };
  song("a1", "Don't Stop");
  song("a2", "Song: Live / Remix");
  song("a3", "Hit [Live]");
  fixture.add_video("a5", {{"title", "Picky"}, {"formats_only_for_best", true}, {"formats", {fixture_format(tone)}}});
  fixture.add_video("a6", {{"fail", "Requested format is not available"}});
  fixture.add_video("a7", {{"fail", "This video is private"}});
  song("a8", long_title);
  fixture.add_playlist("PLaudio", "Audio Mix",
                       {fixture_entry("a1", "Don't Stop"), fixture_entry("a2", "Song: Live / Remix"),
                        fixture_entry("a3", "Hit [Live]"), json{{"url", fixture_video_address("a1")}, {"title", "No Id"}},
                        fixture_entry("a5", "Picky"), fixture_entry("a6", "Never Available"),
                        fixture_entry("a7", "Private"), fixture_entry("a8", long_title)});
  // Brackets in the pack folder's name are plain characters too.
  const fs::path music_dir = fixture.folder / "Mix [v1]_Songcrate" / "art" / "sound" / "music";
  fs::create_directories(music_dir);

  PlaylistRun run = described(fixture_playlist_address("PLaudio"), fixture.folder);
  const std::size_t extractions = fixture.calls().size();
  const std::string output = audio_pass(run, music_dir);
  const std::regex progress_write("\r\\[(\\d+)/8\\] ([0-9.]+%) - ([^\r\n]*?) {20}(?=\r)");
  const Transcript transcript = split_progress(output, progress_write);
  const std::string clean_long = "Long_Title_" + std::string(29, 'z');
  EXPECT_EQ(transcript.rest,
            "\nDownloading music files...\n\n"
            "\r[1/8] OK - Dont_Stop" + pad30 + "\n"
            "\r[2/8] OK - Song_Live__Remix" + pad30 + "\n"
            "\r[3/8] OK - Hit_[Live]" + pad30 + "\n"
            "\r[4/8] OK - No_Id" + pad30 + "\n"
            "\r[5/8] OK - Picky" + pad30 + "\n"
            "\r[6/8] ERROR - Never Available: YouTube offered no usable format" + pad30 + "\n"
            "\r[7/8] ERROR - Private: the video is private" + pad30 + "\n"
            "\r[8/8] OK - " + clean_long + pad30 + "\n"
            "\nMusic download complete\n\n");

  // Progress lines name the entry's own title, cut to 40 characters, and reach 100% for each fetched song.
  const std::map<std::string, std::string> shown = {
      {"1", "Don't Stop"}, {"2", "Song: Live / Remix"}, {"3", "Hit [Live]"}, {"4", "No Id"}, {"5", "Picky"},
      {"8", "Long Title " + std::string(29, 'z')}};
  std::map<std::string, bool> completed;
  for (const auto& line : transcript.progress) {
    ASSERT_TRUE(shown.count(line[1].str())) << line.str();
    EXPECT_EQ(line[3].str(), shown.at(line[1].str())) << line.str();
    if (line[2].str() == "100%") completed[line[1].str()] = true;
  }
  for (const auto& [idx, name] : shown) EXPECT_TRUE(completed[idx]) << "no 100% line for " << name;

  // Every song under its song file name with its subwoofer data; the one whose title the extractor had
  // to change for the file system too.
  std::vector<std::string> expected;
  for (const std::string& stem : {std::string("Dont_Stop"), std::string("Song_Live__Remix"), std::string("Hit_[Live]"),
                                  std::string("No_Id"), std::string("Picky"), "Long_Title_" + std::string(34, 'z')}) {
    for (const char* suffix : {".mp3", "_bass.mp3", "_data.json"}) expected.push_back(stem + suffix);
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(music_dir), expected);

  // The songs come from their descriptions: the pass asks for no page again, and the videos whose
  // description failed are not asked for at all.
  EXPECT_EQ(fixture.calls().size(), extractions);
  for (const Song& song : run.songs) {
    EXPECT_EQ(song.audio == SongStep::done, song.audio_file.has_value()) << song.name;
    EXPECT_EQ(song.subwoofer_made, song.audio == SongStep::done) << song.name;
  }
}

TEST(AudioPass, AFailedSongLeavesNothingBehind) {
  ExtractorFixture fixture;
  // Bytes that yt-dlp downloads as audio and ffmpeg then cannot decode.
  test::write_file(fixture.www / "media" / "broken.m4a", std::string(4096, '\x5A'));
  fixture.add_video("bad", {{"title", "Broken"}, {"formats", {fixture_format(fixture.server->url("/media/broken.m4a"))}}});
  fixture.add_song("good", "Fine");
  fixture.add_playlist("PLbroken", "Mix", {fixture_entry("bad", "Broken"), fixture_entry("good", "Fine")});
  const fs::path music_dir = fixture.folder / "music";
  fs::create_directories(music_dir);

  PlaylistRun run = described(fixture_playlist_address("PLbroken"), fixture.folder);
  const std::string output = audio_pass(run, music_dir);

  EXPECT_NE(output.find("\r[1/2] ERROR - Broken: MP3 conversion: Invalid data found when processing input" + pad30 +
                        "\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("\r[2/2] OK - Fine" + pad30 + "\n"), std::string::npos) << output;
  EXPECT_EQ(names_in(music_dir), (std::vector<std::string>{"Fine.mp3", "Fine_bass.mp3", "Fine_data.json"}));
}

// An ffmpeg that hangs or fails on one song's conversion, bass track or decode fails that song alone, with
// the reason on its line: its files go, so the pack and its script never hold it half made, and the run goes
// on. A hung one is ended at its time limit.
TEST(AudioPass, AnFfmpegThatHangsOrFailsFailsOnlyItsSong) {
  ExtractorFixture fixture;
  fixture.add_song("f1", "One");
  fixture.add_song("f2", "Two");
  fixture.add_playlist("PLffmpeg", "Mix", {fixture_entry("f1", "One"), fixture_entry("f2", "Two")});
  const PlaylistRun described_once = described(fixture_playlist_address("PLffmpeg"), fixture.folder);
  const fs::path bin = fixture.folder / "bin";
  const fs::path music_dir = fixture.folder / "music";
  struct Case {
    const char* what;
    std::string step;    // a case pattern on ffmpeg's arguments that picks One's step
    std::string action;  // what the stand-in does there
    std::string reason;  // the end of One's line
  };
  const std::string conversion = "*source.0.*-vn*";
  const std::string bass = "*One.mp3*lowpass*";
  const std::string decode = "*One.mp3*s16le*";
  const std::string hang = "exec sleep 600";
  const std::vector<Case> cases = {
      {"conversion hangs", conversion, hang, "MP3 conversion: ffmpeg did not finish within 4 s"},
      {"bass track hangs", bass, hang, "bass track: ffmpeg did not finish within 4 s"},
      {"decode hangs", decode, hang, "amplitude data: ffmpeg did not finish within 4 s"},
      {"bass track fails", bass, "echo 'Error initializing filter lowpass' >&2; exit 1",
       "bass track: Error initializing filter lowpass"},
      {"decode fails", decode, "echo \"$2: Invalid data found when processing input\" >&2; exit 1",
       "amplitude data: Invalid data found when processing input"},
      {"conversion fails", conversion,
       "echo \"$5: Invalid data found when processing input\" >&2; echo 'Conversion failed!' >&2; exit 1",
       "MP3 conversion: Invalid data found when processing input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::write_fake_program(bin, "ffmpeg", "case \"$*\" in " + c.step + ") " + c.action + ";; esac\nexec '" +
                                                test::program_on_path("ffmpeg").string() + "' \"$@\"");
    test::PathOverride path(test::path_with_first(bin).second);
    fs::remove_all(music_dir);
    fs::create_directories(music_dir);
    PlaylistRun run = described_once;
    AudioPassLimits limits;
    limits.ffmpeg.floor = std::chrono::seconds(4);
    limits.ffmpeg.per_minute_of_song = std::chrono::seconds(0);

    const std::string output = test::without_progress_writes(audio_pass(run, music_dir, limits));

    EXPECT_EQ(output, "\nDownloading music files...\n\n\r[1/2] ERROR - One: " + c.reason + pad30 + "\n\r[2/2] OK - Two" +
                          pad30 + "\n\nMusic download complete\n\n");
    EXPECT_EQ(run.songs[0].audio, SongStep::failed);
    EXPECT_EQ(songs_in_pack(run), 1u);
    EXPECT_EQ(names_in(music_dir), (std::vector<std::string>{"Two.mp3", "Two_bass.mp3", "Two_data.json"}));
  }
}

// An extractor that reports a file it did not put in the music folder, or a link it left there: the pass
// must not move what lies outside, since the pack folder and all in it are deleted once archived, and must
// not take a link, which would ship whatever it points at.
TEST(AudioPass, OnlyAPlainFileInTheMusicFolderBecomesTheSong) {
  test::TempDir temp;
  const fs::path outside = temp.path / "elsewhere" / "Precious.mp3";
  test::write_file(outside, "not ours");
  const fs::path music_dir = temp.path / "music";
  fs::create_directories(music_dir);
  const fs::path bin = temp.path / "bin";
  struct Case {
    const char* what;
    std::string reported;  // the path the extractor reports; a link to `outside` is made there
    bool link;
  };
  const Case cases[] = {
      {"outside", path_utf8(outside), false},
      {"a link", path_utf8(music_dir / "download.x1.mp3"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.link) fs::create_symlink(outside, utf8_path(c.reported));
    test::write_file(bin / "yt-dlp",
                     "#!/usr/bin/env python3\n"
                     "print('songcrate-file x1 mp3 ' + " + json(c.reported).dump() + ")\n"
                     "print('songcrate-done x1')\n");
    fs::permissions(bin / "yt-dlp", fs::perms::owner_all);
    PlaylistRun run = test::described_run({{"x1", "Precious"}});

    test::PathOverride path(test::path_with_first(bin).second);
    const std::string output = audio_pass(run, music_dir);

    EXPECT_NE(output.find("\r[1/1] ERROR - Precious: yt-dlp left no file of it in the music folder" + pad30 + "\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(run.songs[0].audio, SongStep::failed);
    EXPECT_EQ(read_file(outside), "not ours");
    EXPECT_FALSE(fs::exists(music_dir / "Precious.mp3"));
    fs::remove_all(music_dir);
    fs::create_directories(music_dir);
  }
}

TEST(AudioPass, ASingleVideoIsAPlaylistOfOneDescribedOnce) {
  ExtractorFixture fixture;
  fixture.add_song("solo", "Solo");
  const fs::path music_dir = fixture.folder / "music";
  fs::create_directories(music_dir);

  PlaylistRun run = described(fixture_video_address("solo"), fixture.folder);
  const std::string output = audio_pass(run, music_dir);
  EXPECT_NE(output.find("\r[1/1] OK - Solo" + pad30 + "\n"), std::string::npos) << output;
  EXPECT_EQ(names_in(music_dir), (std::vector<std::string>{"Solo.mp3", "Solo_bass.mp3", "Solo_data.json"}));
  EXPECT_EQ(fixture.calls().size(), 1u);
}

// A short MP3 of a tone, made by ffmpeg once for the test program: a song ffmpeg can make Subwoofer data of.
const std::string& tone_mp3() {
  static const std::string bytes = [] {
    const test::TempDir folder;
    const fs::path file = folder.path / "tone.mp3";
    EXPECT_TRUE(run_process("ffmpeg", {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                       "-c:a", "libmp3lame", file.string()})
                    .succeeded());
    return read_file(file);
  }();
  return bytes;
}

// A stand-in yt-dlp for downloads from records: it reads the entries it is handed and behaves as `body`
// (Python, with `entries`, `folder` (the -P folder) and `done(id)`, which writes the song's file, a real MP3,
// and prints its file and end lines) says. Every start is counted in «bin»/starts.
struct RecordDownloader {
  test::TempDir temp;
  fs::path bin = temp.path / "bin";
  fs::path music = temp.path / "music";

  explicit RecordDownloader(const std::string& body) {
    test::write_file(bin / "song.mp3", tone_mp3());
    test::write_file(bin / "yt-dlp",
                     "#!/usr/bin/env python3\n"
                     "import json, os, shutil, sys, time\n"
                     "args = sys.argv[1:]\n"
                     "open(os.path.join(os.path.dirname(sys.argv[0]), 'starts'), 'a').write('start\\n')\n"
                     "entries = json.load(open(args[args.index('--load-info-json') + 1]))['entries']\n"
                     "folder = args[args.index('-P') + 1]\n"
                     "def done(id):\n"
                     "    path = os.path.join(folder, 'download.' + id + '.mp3')\n"
                     "    shutil.copyfile(os.path.join(os.path.dirname(sys.argv[0]), 'song.mp3'), path)\n"
                     "    print('songcrate-file ' + id + ' mp3 ' + path)\n"
                     "    print('songcrate-done ' + id, flush=True)\n" +
                         body);
    fs::permissions(bin / "yt-dlp", fs::perms::owner_all);
    fs::create_directories(music);
  }
  std::string starts() const { return read_file(bin / "starts"); }
};

// A run that dies before it reports a song (a traceback, a kill, an option it does not know) leaves that
// song failed: no OK without a file.
TEST(AudioPass, SongsARunDidNotReportOnFail) {
  const RecordDownloader yt_dlp("done(entries[0]['id'])\nsys.exit(2)\n");
  test::PathOverride path(test::path_with_first(yt_dlp.bin).second);
  PlaylistRun run = test::described_run({{"s1", "One"}, {"s2", "Two"}});
  const std::string output = audio_pass(run, yt_dlp.music);
  EXPECT_EQ(output, "\nDownloading music files...\n\n\r[1/2] OK - One" + pad30 +
                        "\n\r[2/2] ERROR - Two: yt-dlp ended with exit status 2" + pad30 +
                        "\n\nMusic download complete\n\n");
  EXPECT_EQ(run.songs[0].audio, SongStep::done);
  EXPECT_EQ(run.songs[1].audio, SongStep::failed);
}

// A download that keeps reporting progress while it hardly moves is abandoned; the songs after it are
// fetched by a run of their own. The crawl windows are read on the pass's own clock, here one that jumps a
// minute at every reading, so no time need pass.
TEST(AudioPass, ACrawlingDownloadIsAbandoned) {
  const RecordDownloader yt_dlp(
      "if entries[0]['id'] == 's1':\n"
      "    for n in range(6):\n"
      "        print('songcrate-progress s1 ' + json.dumps({'status': 'downloading', 'downloaded_bytes': n,"
      " 'total_bytes': 1000000}), flush=True)\n"
      "    time.sleep(60)\n"
      "for entry in entries:\n"
      "    done(entry['id'])\n");
  test::PathOverride path(test::path_with_first(yt_dlp.bin).second);
  PlaylistRun run = test::described_run({{"s1", "One"}, {"s2", "Two"}});
  AudioPassLimits limits;
  auto minutes = std::make_shared<std::atomic<int>>(0);
  limits.clock = [minutes] { return std::chrono::steady_clock::time_point{} + std::chrono::minutes(++*minutes); };
  const std::string output = test::without_progress_writes(audio_pass(run, yt_dlp.music, limits));
  EXPECT_EQ(output, "\nDownloading music files...\n\n\r[1/2] ERROR - One: the download was too slow" + pad30 +
                        "\n\r[2/2] OK - Two" + pad30 + "\n\nMusic download complete\n\n");
  EXPECT_EQ(yt_dlp.starts(), "start\nstart\n");
  EXPECT_FALSE(fs::exists(yt_dlp.music / "download.s1.mp3"));
}

// A download that never reports (media served a few bytes a second) is measured from when it began, the
// first song's as well as a later one's; one whose bytes are all in may take its time to be converted.
TEST(AudioPass, ADownloadThatNeverStartsIsAbandoned) {
  struct Case {
    const char* what;
    std::string body;
    std::string lines;
    std::string starts;
  };
  const std::string progress = "print('songcrate-progress s1 ' + json.dumps({'status': '%s', 'downloaded_bytes': "
                               "1000000, 'total_bytes': 1000000}), flush=True)\n";
  const std::string downloading = std::string(progress).replace(progress.find("%s"), 2, "downloading");
  const std::string finished = std::string(progress).replace(progress.find("%s"), 2, "finished");
  const std::string begin = "print('songcrate-start ' + entries[0]['id'], flush=True)\n";
  const Case cases[] = {
      {"the first song", begin + "if entries[0]['id'] == 's1':\n    time.sleep(3)\nfor entry in entries:\n    done(entry['id'])\n",
       "\r[1/2] ERROR - One: the download was too slow" + pad30 + "\n\r[2/2] OK - Two" + pad30 + "\n", "start\nstart\n"},
      {"a later song", "done('s1')\nprint('songcrate-start s2', flush=True)\ntime.sleep(3)\ndone('s2')\n",
       "\r[1/2] OK - One" + pad30 + "\n\r[2/2] ERROR - Two: the download was too slow" + pad30 + "\n", "start\n"},
      {"converted slowly", begin + downloading + finished + "time.sleep(1.5)\nfor entry in entries:\n    done(entry['id'])\n",
       "\r[1/2] OK - One" + pad30 + "\n\r[2/2] OK - Two" + pad30 + "\n", "start\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RecordDownloader yt_dlp(c.body);
    test::PathOverride path(test::path_with_first(yt_dlp.bin).second);
    PlaylistRun run = test::described_run({{"s1", "One"}, {"s2", "Two"}});
    AudioPassLimits limits;
    limits.crawl_window = std::chrono::milliseconds(500);
    limits.crawl_bytes = 1000;
    const std::string output = test::without_progress_writes(audio_pass(run, yt_dlp.music, limits));
    EXPECT_EQ(output, "\nDownloading music files...\n\n" + c.lines + "\nMusic download complete\n\n");
    EXPECT_EQ(yt_dlp.starts(), c.starts);
  }
}

// A full disk fails every song after the first that meets it, whether the download or the conversion meets
// it (ffmpeg says so on any of its lines): the cause is said once, in that song's turn, nothing more is
// asked, and the pass ends counting the songs not fetched.
TEST(AudioPass, AFullDiskIsSaidOnceAndEndsTheAsking) {
  struct Case {
    const char* what;
    std::string body;    // the stand-in extractor's downloads
    std::string ffmpeg;  // what the conversion prints on standard error before it fails; empty: it works
  };
  const std::string converted = "for entry in entries:\n"
                                "    path = os.path.join(folder, 'download.' + entry['id'] + '.m4a')\n"
                                "    open(path, 'wb').write(b'audio')\n"
                                "    print('songcrate-file ' + entry['id'] + ' mp4a.40.2 ' + path)\n"
                                "    print('songcrate-done ' + entry['id'], flush=True)\n";
  const std::vector<Case> cases = {
      {"download", "print('ERROR: [download] s1: unable to write data: [Errno 28] No space left on device', flush=True)\n"
                   "time.sleep(1)\n"
                   "for entry in entries[1:]:\n"
                   "    done(entry['id'])\n",
       ""},
      {"conversion", converted, "echo 'file:out.mp3: No space left on device' >&2"},
      // As ffmpeg words it: the cause, then a last line that tells nothing.
      {"conversion, said before its last line", converted,
       "echo 'file:out.mp3: No space left on device' >&2; echo 'Conversion failed!' >&2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const RecordDownloader yt_dlp(c.body);
    // The conversion finds the disk full; the rest of ffmpeg's work stays real.
    if (!c.ffmpeg.empty())
      test::write_fake_program(yt_dlp.bin, "ffmpeg",
                               "case \"$*\" in *-vn*) " + c.ffmpeg + "; exit 1;; esac\n"
                               "exec '" + test::program_on_path("ffmpeg").string() + "' \"$@\"");
    test::PathOverride path(test::path_with_first(yt_dlp.bin).second);
    PlaylistRun run = test::described_run({{"s1", "One"}, {"s2", "Two"}, {"s3", "Three"}});
    const std::string output = test::without_progress_writes(audio_pass(run, yt_dlp.music));
    EXPECT_EQ(output, "\nDownloading music files...\n\n\r[1/3] ERROR - One: the disk is full" + pad30 +
                          "\nERROR: No space left on the disk holding " + yt_dlp.music.string() +
                          "\nSTOPPED: The disk is full. 3 songs were not fetched; free some space and run again with "
                          "the same name to add them.\n\nMusic download complete\n\n");
    EXPECT_EQ(yt_dlp.starts(), "start\n");
    EXPECT_EQ(songs_in_pack(run), 0u);
    EXPECT_TRUE(test::names_in(yt_dlp.music).empty());
  }
}

// The STOPPED line of a full disk starts a line of its own, also when the last song shown has its progress and
// no line (the disk was full before its turn, so it is among the songs not fetched). Two conversions find the
// disk full in either order; the line of the first song that met it says so.
TEST(AudioPass, TheFullDisksStopLineStartsALineOfItsOwn) {
  // One's download is a real song; Two's and Three's are handed on in one write, after Three's progress, so
  // both reach the pool before the pass can stop.
  const RecordDownloader yt_dlp("def handed(id):\n"
                                "    path = os.path.join(folder, 'download.' + id + '.m4a')\n"
                                "    open(path, 'wb').write(b'audio')\n"
                                "    print('songcrate-file ' + id + ' mp4a.40.2 ' + path)\n"
                                "    print('songcrate-done ' + id)\n"
                                "done('s1')\n"
                                "handed('s2')\n"
                                "print('songcrate-progress s3 ' + json.dumps({'status': 'downloading', "
                                "'downloaded_bytes': 500, 'total_bytes': 1000}))\n"
                                "handed('s3')\n"
                                "sys.stdout.flush()\n"
                                "time.sleep(60)\n");
  test::write_fake_program(yt_dlp.bin, "ffmpeg",
                           "case \"$*\" in *source.1.*-vn*|*source.2.*-vn*) "
                           "echo 'file:out.mp3: No space left on device' >&2; exit 1;; esac\n"
                           "exec '" + test::program_on_path("ffmpeg").string() + "' \"$@\"");
  test::PathOverride path(test::path_with_first(yt_dlp.bin).second);
  PlaylistRun run = test::described_run({{"s1", "One"}, {"s2", "Two"}, {"s3", "Three"}});
  const std::string output = audio_pass(run, yt_dlp.music);
  EXPECT_EQ(output, "\nDownloading music files...\n\n\r[1/3] OK - One" + pad30 +
                        "\n\r[2/3] ERROR - Two: the disk is full" + pad30 +
                        "\nERROR: No space left on the disk holding " + yt_dlp.music.string() +
                        "\n\r[3/3] 50% - Three" + std::string(20, ' ') +
                        "\nSTOPPED: The disk is full. 2 songs were not fetched; free some space and run again with "
                        "the same name to add them.\n\nMusic download complete\n\n");
  EXPECT_EQ(songs_in_pack(run), 1u);
}

}  // namespace
}  // namespace songcrate

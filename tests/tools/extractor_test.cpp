#include "tools/extractor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <stdexcept>

#include "base/text.h"
#include "support/environment.h"
#include "support/fake_programs.h"
#include "support/files.h"
#include "support/extractor_fixture.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExtractorFixture;
using test::fixture_entry;
using test::fixture_format;
using test::fixture_playlist_address;
using test::fixture_video_address;

std::string first_bytes(const fs::path& file, std::size_t count) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes(count, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// An MP3 starts with an ID3v2 tag or with an MPEG audio frame sync.
bool looks_like_mp3(const fs::path& file) {
  const std::string head = first_bytes(file, 3);
  if (head.size() < 2) return false;
  if (head == "ID3") return true;
  return static_cast<unsigned char>(head[0]) == 0xFF && (static_cast<unsigned char>(head[1]) & 0xE0) == 0xE0;
}

ExtractorOptions download_options(const fs::path& folder) {
  ExtractorOptions options;
  options.format = audio_format_preference;
  options.output_folder = folder;
  options.extract_mp3 = true;
  return options;
}

TEST(Extractor, FlatListingGivesTheEntriesInOrderWithoutResolvingThem) {
  ExtractorFixture fixture;
  json entries = json::array({fixture_entry("a1", "Intro"), fixture_entry("b2", "Song: Live / Remix"),
                              json{{"title", "Unlisted"}}, fixture_entry("c3", "Caf\u00e9 \u4e2d\u6587")});
  fixture.add_playlist("PLmix", "Summer Mix", entries);

  ExtractorOptions options;
  options.flat_listing = true;
  const ExtractorResult result = extractor_describe(options, fixture_playlist_address("PLmix"));

  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.record.value("title", ""), "Summer Mix");
  const json& listed = result.record.at("entries");
  ASSERT_EQ(listed.size(), 4u);
  for (std::size_t i : {0u, 1u, 3u}) {
    EXPECT_EQ(listed[i].value("id", ""), entries[i]["id"]) << i;
    EXPECT_EQ(listed[i].value("url", ""), entries[i]["url"]) << i;
    EXPECT_EQ(listed[i].value("title", ""), entries[i]["title"]) << i;
  }
  // An entry without id and address stays in its place, still without them.
  EXPECT_FALSE(listed[2].contains("id"));
  EXPECT_FALSE(listed[2].contains("url"));
  EXPECT_EQ(listed[2].value("title", ""), "Unlisted");

  const std::vector<json> calls = fixture.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["id"], "PLmix");
}

TEST(Extractor, DescribesAVideoWithItsFieldsEvenWithFlatListing) {
  ExtractorFixture fixture;
  const json thumbnails = json::array({
      {{"url", fixture.server->url("/vi/v1/wide.jpg")}, {"width", 1280}, {"height", 720}},
      {{"url", fixture.server->url("/vi/v1/square.jpg")}, {"width", 544}, {"height", 544}},
      {{"url", fixture.server->url("/vi/v1/small.jpg")}, {"width", 120}, {"height", 90}},
  });
  fixture.add_video("v1", {{"title", "Ni\u00f1a \u2014 \u6771\u4eac"},
                           {"artist", "The Artist"},
                           {"creator", "The Creator"},
                           {"uploader", "The Uploader"},
                           {"track", "The Track"},
                           {"thumbnail", fixture.server->url("/vi/v1/hqdefault.jpg")},
                           {"thumbnails", thumbnails},
                           {"formats", {fixture_format(fixture.media("tone.m4a"))}}});

  ExtractorOptions options;
  options.flat_listing = true;
  const ExtractorResult result = extractor_describe(options, fixture_video_address("v1"));

  ASSERT_TRUE(result.ok) << result.error;
  const json& video = result.record;
  EXPECT_EQ(video.value("title", ""), "Ni\u00f1a \u2014 \u6771\u4eac");
  EXPECT_EQ(video.value("artist", ""), "The Artist");
  EXPECT_EQ(video.value("creator", ""), "The Creator");
  EXPECT_EQ(video.value("uploader", ""), "The Uploader");
  EXPECT_EQ(video.value("track", ""), "The Track");
  EXPECT_EQ(video.value("thumbnail", ""), fixture.server->url("/vi/v1/hqdefault.jpg"));
  ASSERT_EQ(video.at("thumbnails").size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(video["thumbnails"][i].value("url", ""), thumbnails[i]["url"]) << i;
    EXPECT_EQ(video["thumbnails"][i].value("width", 0), thumbnails[i]["width"]) << i;
    EXPECT_EQ(video["thumbnails"][i].value("height", 0), thumbnails[i]["height"]) << i;
  }
  EXPECT_FALSE(fixture.calls().at(0)["download"]);
}

struct DownloadCase {
  const char* name;
  const char* title;
  const char* media;   // the only format the video offers
  const char* folder;  // the output folder's name
  const char* file;    // the expected file name; null when yt-dlp must make the title safe first
};

void PrintTo(const DownloadCase& c, std::ostream* out) { *out << c.name; }

class ExtractorDownload : public testing::TestWithParam<DownloadCase> {};

TEST_P(ExtractorDownload, LeavesOneMp3AndReportsProgress) {
  const DownloadCase& c = GetParam();
  ExtractorFixture fixture;
  fixture.add_song("v1", c.title, c.media);
  const fs::path folder = fixture.folder / utf8_path(c.folder);
  fs::create_directories(folder);

  // Both hooks see every record, in the order given.
  std::vector<json> records;
  int second_hook_calls = 0;
  ExtractorOptions options = download_options(folder);
  options.progress_hooks.push_back([&](const json& record) { records.push_back(record); });
  options.progress_hooks.push_back([&](const json& record) {
    if (!records.empty() && records.back() == record) ++second_hook_calls;
  });

  const ExtractorResult result = extractor_download(options, fixture_video_address("v1"));

  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_TRUE(result.file.has_value());
  EXPECT_EQ(result.file->parent_path(), folder);
  EXPECT_EQ(result.file->extension(), ".mp3");
  if (c.file != nullptr) {
    EXPECT_EQ(result.file->filename(), utf8_path(c.file));
  } else {
    EXPECT_NE(result.file->filename(), utf8_path(std::string(c.title) + ".mp3"));
  }
  EXPECT_TRUE(looks_like_mp3(*result.file)) << path_utf8(*result.file);
  // No source file kept.
  EXPECT_EQ(test::names_in(folder), std::vector<std::string>{path_utf8(result.file->filename())});

  int downloading = 0;
  for (const json& record : records) {
    if (record.value("status", "") != "downloading") continue;
    ++downloading;
    EXPECT_TRUE(record.contains("downloaded_bytes"));
    EXPECT_TRUE(record.contains("total_bytes") || record.contains("total_bytes_estimate"));
    EXPECT_TRUE(record.contains("_percent_str"));
  }
  EXPECT_GE(downloading, 1);
  EXPECT_EQ(second_hook_calls, static_cast<int>(records.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExtractorDownload,
    testing::Values(
        DownloadCase{"AudioOnlyM4a", "Plain Song", "tone.m4a", "music", "Plain Song.mp3"},
        DownloadCase{"AudioOnlyMp3", "Plain Song", "tone.mp3", "music", "Plain Song.mp3"},
        // With no sound-only stream, the preference ends in the best file with picture and sound.
        DownloadCase{"PictureAndSoundOnly", "Plain Song", "clip.mp4", "music", "Plain Song.mp3"},
        DownloadCase{"FolderWithTemplateCharacters", "Plain Song", "tone.m4a", "100% [live] {x} %(id)s",
                     "Plain Song.mp3"},
        DownloadCase{"TitleNotSafeAsFileName", "AC/DC: Live?", "tone.m4a", "music", nullptr},
        DownloadCase{"TitleOutsideLatin1", "Caf\u00e9 \u6771\u4eac \U0001F3B5", "tone.m4a", "music",
                     "Caf\u00e9 \u6771\u4eac \U0001F3B5.mp3"}),
    [](const testing::TestParamInfo<DownloadCase>& info) { return std::string(info.param.name); });

// A child whose standard streams use cp1252 (as the frozen Windows yt-dlp.exe does on a pipe) still reports
// the path of a pack folder and a title outside that code page byte for byte.
TEST(Extractor, ReportedPathIsExactWhenTheChildsStreamsAreNotUtf8) {
  ExtractorFixture fixture;
  const std::string title = "Caf\u00e9 \u65e5\u672c \u2014 Tokyo";
  fixture.add_song("v1", title);
  const fs::path folder = fixture.folder / utf8_path("Caf\u00e9 \u65e5\u672c_Songcrate") / "art" / "sound" / "music";
  fs::create_directories(folder);

  const test::EnvironmentOverride streams(test::EnvironmentValues{{"PYTHONIOENCODING", "cp1252"}});
  const ExtractorResult result = extractor_download(download_options(folder), fixture_video_address("v1"));

  ASSERT_TRUE(result.ok) << result.error;
  ASSERT_TRUE(result.file.has_value());
  EXPECT_EQ(path_utf8(*result.file), path_utf8(folder / utf8_path(title + ".mp3")));
  EXPECT_TRUE(fs::is_regular_file(*result.file));
}

TEST(Extractor, AFormatNobodyOffersFailsWithYtDlpsMessageAndBestThenWorks) {
  ExtractorFixture fixture;
  fixture.add_video("v1", {{"title", "Picky"},
                           {"formats_only_for_best", true},
                           {"formats", {fixture_format(fixture.media("tone.m4a"))}}});
  const fs::path folder = fixture.folder / "music";
  fs::create_directories(folder);

  // With errors ignored yt-dlp goes on, yet the one address failed: that must reach the caller.
  ExtractorOptions options = download_options(folder);
  ASSERT_TRUE(options.ignore_errors);
  const ExtractorResult preferred = extractor_download(options, fixture_video_address("v1"));
  EXPECT_FALSE(preferred.ok);
  EXPECT_NE(preferred.error.find("Requested format is not available"), std::string::npos) << preferred.error;
  EXPECT_FALSE(preferred.file.has_value());

  options.format = "best";
  const ExtractorResult best = extractor_download(options, fixture_video_address("v1"));
  ASSERT_TRUE(best.ok) << best.error;
  EXPECT_EQ(best.file, folder / "Picky.mp3");

  // Describing with the default choice fails the same way.
  ExtractorOptions describe;
  describe.ignore_errors = false;
  const ExtractorResult described = extractor_describe(describe, fixture_video_address("v1"));
  EXPECT_FALSE(described.ok);
  EXPECT_NE(described.error.find("Requested format is not available"), std::string::npos) << described.error;

  const std::vector<json> calls = fixture.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["format"], audio_format_preference);
  EXPECT_EQ(calls[1]["format"], "best");
  EXPECT_TRUE(calls[1]["download"]);
  EXPECT_TRUE(calls[2]["format"].is_null());
}

TEST(Extractor, AFailingAddressGivesTheTextOfYtDlpsErrorLine) {
  ExtractorFixture fixture;
  fixture.add_video("gone", {{"fail", "This video is private"}});
  const fs::path folder = fixture.folder / "music";
  fs::create_directories(folder);

  struct Case {
    const char* address;
    const char* message;
  };
  const Case cases[] = {
      {"https://www.youtube.com/watch?v=gone", "This video is private"},
      {"https://www.youtube.com/watch?v=unknown", "Video unavailable"},
      {"https://music.youtube.com/playlist?list=unknown", "The playlist does not exist."},
      // After "--" even a dash-led text is an address, never an option.
      {"--version", "is not a valid URL"},
  };
  for (const Case& c : cases) {
    for (const bool ignore_errors : {true, false}) {
      ExtractorOptions options = download_options(folder);
      options.ignore_errors = ignore_errors;
      const ExtractorResult described = extractor_describe(options, c.address);
      EXPECT_FALSE(described.ok) << c.address;
      EXPECT_NE(described.error.find(c.message), std::string::npos) << described.error;
      EXPECT_NE(described.error.rfind("ERROR", 0), 0u) << described.error;

      const ExtractorResult downloaded = extractor_download(options, c.address);
      EXPECT_FALSE(downloaded.ok) << c.address;
      EXPECT_NE(downloaded.error.find(c.message), std::string::npos) << downloaded.error;
    }
  }
  EXPECT_TRUE(test::names_in(folder).empty());
}

// YouTube's refusal may come as a warning before the video fails with another message: every operation
// reads it, whatever its options, and names it as the failure.
TEST(Extractor, ARefusalWarnedBeforeAnotherFailureIsTheFailure) {
  const std::string rate = "Video unavailable. This content isn't available, try again later.";
  const std::string bot = "Sign in to confirm you\u2019re not a bot. Use --cookies for the authentication.";
  struct Case {
    const char* what;
    std::string warning;
    Refusal refusal;
    std::string error;  // what the failure's message holds
  };
  const Case cases[] = {
      {"rate limit", rate, Refusal::rate_limited, rate},
      {"bot check", bot, Refusal::bot_check, bot},
      {"another warning", "Falling back to another client", Refusal::none, "This video is not available"},
  };
  ExtractorFixture fixture;
  const fs::path folder = fixture.folder / "music";
  fs::create_directories(folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixture.add_video("warned", {{"warn", c.warning}, {"fail", "Video unavailable. This video is not available"}});
    for (const bool ignore_errors : {true, false}) {
      for (const bool flat : {true, false}) {
        ExtractorOptions options = download_options(folder);
        options.ignore_errors = ignore_errors;
        options.flat_listing = flat;
        const std::string address = fixture_video_address("warned");
        std::vector<ExtractorResult> results = {extractor_describe(options, address),
                                                extractor_download(options, address)};
        std::vector<std::string> failures;
        BatchHandlers handlers;
        handlers.on_failure = [&](const std::string&, const std::string& message) { failures.push_back(message); };
        results.push_back(extractor_describe_each(options, {address}, fixture.folder / "list.txt", handlers));
        for (const ExtractorResult& result : results) {
          EXPECT_FALSE(result.ok);
          EXPECT_EQ(result.refusal, c.refusal) << result.error;
          EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
        }
        EXPECT_EQ(failures.size(), 1u);
      }
    }
  }
  EXPECT_TRUE(test::names_in(folder).empty());
}

TEST(Extractor, MediaFromAServerWithAnUntrustedCertificateIsRefused) {
  ExtractorFixture fixture;
  fixture.media("tone.m4a");
  const test::FixtureServer tls_server(fixture.www, 0,
                                       fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "self_signed.pem");
  fixture.add_video("v1", {{"title", "Plain Song"}, {"formats", {fixture_format(tls_server.url("/media/tone.m4a"))}}});
  const fs::path folder = fixture.folder / "music";
  fs::create_directories(folder);

  const ExtractorResult result = extractor_download(download_options(folder), fixture_video_address("v1"));

  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("CERTIFICATE_VERIFY_FAILED"), std::string::npos) << result.error;
  EXPECT_TRUE(test::names_in(folder).empty());
}

TEST(Extractor, WithErrorsIgnoredAPlaylistDescriptionKeepsTheVideosThatWorked) {
  ExtractorFixture fixture;
  fixture.add_song("ok1", "First");
  fixture.add_video("gone", {{"fail", "This video is private"}});
  fixture.add_song("ok2", "Third");
  fixture.add_playlist("PL", "Mixed",
                       {fixture_entry("ok1", "First"), fixture_entry("gone", "Second"), fixture_entry("ok2", "Third")});

  ExtractorOptions options;
  options.ignore_errors = true;
  const ExtractorResult kept = extractor_describe(options, fixture_playlist_address("PL"));
  ASSERT_TRUE(kept.ok) << kept.error;
  const json& entries = kept.record.at("entries");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].value("title", ""), "First");
  EXPECT_TRUE(entries[1].is_null());
  EXPECT_EQ(entries[2].value("title", ""), "Third");

  options.ignore_errors = false;
  const ExtractorResult stopped = extractor_describe(options, fixture_playlist_address("PL"));
  EXPECT_FALSE(stopped.ok);
  EXPECT_NE(stopped.error.find("This video is private"), std::string::npos) << stopped.error;
}

TEST(Extractor, TheUsersConfigurationIsIgnored) {
  ExtractorFixture fixture;
  fixture.add_song("v1", "Plain Song");
  const fs::path folder = fixture.folder / "music";
  fs::create_directories(folder);
  // Options that, if read, would leave no file behind.
  for (const fs::path& config : {fixture.folder / "home" / ".config" / "yt-dlp" / "config",
                                 fixture.folder / "home" / "yt-dlp.conf"}) {
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "--max-filesize 1\n--simulate\n";
  }

  const ExtractorResult result = extractor_download(download_options(folder), fixture_video_address("v1"));

  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.file, folder / "Plain Song.mp3");
  EXPECT_TRUE(fs::is_regular_file(folder / "Plain Song.mp3"));
}

TEST(Extractor, AFailingProgressHookFailsTheDownload) {
  ExtractorFixture fixture;
  fixture.add_song("v1", "Plain Song");
  const fs::path folder = fixture.folder / "music";
  fs::create_directories(folder);
  ExtractorOptions options = download_options(folder);
  int calls = 0;
  options.progress_hooks.push_back([&](const json&) {
    ++calls;
    throw std::runtime_error("console is gone");
  });

  const ExtractorResult result = extractor_download(options, fixture_video_address("v1"));

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "console is gone");
  EXPECT_EQ(calls, 1);
}

TEST(Extractor, AMissingProgramIsAFailureWithAMessage) {
  ExtractorFixture fixture;
  const fs::path empty = fixture.folder / "empty";
  fs::create_directories(empty);
  const test::PathOverride path(path_utf8(empty));

  const ExtractorResult described = extractor_describe({}, fixture_video_address("v1"));
  const ExtractorResult downloaded = extractor_download({}, fixture_video_address("v1"));

  EXPECT_FALSE(described.ok);
  EXPECT_NE(described.error.find("yt-dlp"), std::string::npos) << described.error;
  EXPECT_FALSE(downloaded.ok);
  EXPECT_NE(downloaded.error.find("yt-dlp"), std::string::npos) << downloaded.error;
}

// A yt-dlp that fails without an error line (an option it does not know, a Python traceback) is heard out:
// its last words follow the exit status, on one line, in a run with its error stream apart and in a batch.
TEST(Extractor, AFailureWithoutAnErrorLineEndsWithYtDlpsLastWords) {
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  const Case cases[] = {
      {"an option it does not know",
       "echo 'Usage: yt-dlp [OPTIONS] URL [URL...]' >&2\necho >&2\n"
       "echo 'yt-dlp: error: no such option: --encoding' >&2\nexit 2",
       "yt-dlp ended with exit status 2: Usage: yt-dlp [OPTIONS] URL [URL...] yt-dlp: error: no such option: "
       "--encoding"},
      {"a traceback", "echo 'Traceback (most recent call last):' >&2\necho '  File \"x\"' >&2\n"
                      "printf 'ModuleNotFoundError: No module named \\033[2Jyt_dlp\\n' >&2\nexit 1",
       "yt-dlp ended with exit status 1: File \"x\" ModuleNotFoundError: No module named [2Jyt_dlp"},
      {"nothing said", "exit 2", "yt-dlp ended with exit status 2"},
  };
  const test::TempDir scratch;
  const test::PathOverride path(path_utf8(scratch.path));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_fake_program(scratch.path, "yt-dlp", c.body);
    EXPECT_EQ(extractor_describe({}, "https://127.0.0.1:9/watch?v=v1").error, c.error);
    EXPECT_EQ(extractor_describe_each({}, {"https://127.0.0.1:9/watch?v=v1"}, scratch.path / "batch.txt", {}).error,
              c.error);
  }
}

// The download run works from the descriptions alone: no video page is asked for again, and each video's
// file and end are reported under its id.
TEST(Extractor, DownloadsFromRecordsWithoutAskingForTheirPages) {
  ExtractorFixture fixture;
  fixture.add_song("v1", "First Song");
  fixture.add_song("v2", "Second Song");
  const fs::path folder = fixture.folder / "music";
  fs::create_directories(folder);
  std::vector<json> records;
  BatchHandlers describe;
  describe.on_record = [&](const json& record) { records.push_back(record); };
  ASSERT_TRUE(extractor_describe_each({}, {fixture_video_address("v1"), fixture_video_address("v2")},
                                      folder / "addresses.txt", describe).ok);
  ASSERT_EQ(records.size(), 2u);
  const std::size_t described = fixture.calls().size();

  std::vector<std::string> events;
  BatchHandlers handlers;
  handlers.on_file = [&](const std::string& id, const fs::path& file, const std::string& codec) {
    events.push_back(id + " file " + codec + " " + path_utf8(file.filename()));
  };
  handlers.on_done = [&](const std::string& id) { events.push_back(id + " done"); };
  handlers.on_start = [&](const std::string& id) { events.push_back(id + " start"); };
  handlers.on_failure = [&](const std::string& id, const std::string& message) { events.push_back(id + " " + message); };
  ExtractorOptions options = download_options(folder);
  options.output_name = "download.%(id)s.%(ext)s";
  const ExtractorResult result = extractor_download_records(options, {&records[0], &records[1]}, folder / "songs.json", handlers);

  EXPECT_TRUE(result.ok) << result.error;
  // The streams come as they were offered: converting them is the program's own work.
  EXPECT_EQ(events, (std::vector<std::string>{"v1 start", "v1 file mp4a.40.2 download.v1.m4a", "v1 done", "v2 start",
                                              "v2 file mp4a.40.2 download.v2.m4a", "v2 done"}));
  EXPECT_FALSE(fs::exists(folder / "download.v2.mp3"));
  EXPECT_EQ(fixture.calls().size(), described);
  EXPECT_FALSE(fs::exists(folder / "songs.json"));
}

// A title holding a lone surrogate makes yt-dlp print bytes that are not UTF-8: that record still counts,
// with U+FFFD in their place, and so do the others.
// yt-dlp expands environment variables and a leading "~" in the paths it is given; a folder whose name
// holds what it would expand still gets the listing, the downloads and the reported paths.
TEST(Extractor, PathsReachYtDlpAsTheyAre) {
  ExtractorFixture fixture;
  fixture.add_song("v1", "First Song");
  const fs::path home = fixture.folder / "home";  // what $HOME names in the children
  for (const char* name : {"cash $HOME", "${HOME}", "100% %TEMP%", "%(id)s", "~"}) {
    SCOPED_TRACE(name);
    const fs::path folder = fixture.folder / "mods" / name / "music";
    fs::create_directories(folder);
    const test::EnvironmentOverride temp({{"TEMP", path_utf8(home)}});

    std::vector<json> records;
    BatchHandlers describe;
    describe.on_record = [&](const json& record) { records.push_back(record); };
    ASSERT_TRUE(extractor_describe_each({}, {fixture_video_address("v1")}, folder / "addresses.txt", describe).ok);
    ASSERT_EQ(records.size(), 1u);

    std::vector<fs::path> files;
    BatchHandlers handlers;
    handlers.on_file = [&](const std::string&, const fs::path& file, const std::string&) { files.push_back(file); };
    ExtractorOptions options = download_options(folder);
    options.output_name = "download.%(id)s.%(ext)s";
    const ExtractorResult batch = extractor_download_records(options, {&records[0]}, folder / "songs.json", handlers);
    EXPECT_TRUE(batch.ok) << batch.error;
    EXPECT_EQ(files, std::vector<fs::path>{folder / "download.v1.m4a"});

    const ExtractorResult alone = extractor_download(download_options(folder), fixture_video_address("v1"));
    EXPECT_TRUE(alone.ok) << alone.error;
    EXPECT_EQ(alone.file, folder / "First Song.mp3");
    EXPECT_EQ(test::names_in(folder), (std::vector<std::string>{"First Song.mp3", "download.v1.m4a"}));
    fs::remove_all(fixture.folder / "mods");
  }
}

// On Windows, where Python reads "$$" and "%%" back, a path is escaped so that nothing in it is expanded;
// the expected texts are what Python's ntpath.expandvars turns back into the path.
TEST(Extractor, WindowsPathsAreEscapedAgainstExpansion) {
  struct Case {
    const char* path;
    const char* escaped;
  };
  const Case cases[] = {
      {R"(C:\Users\me\mods)", R"(C:\Users\me\mods)"},
      {R"(C:\cash $HOME\mods)", R"(C:\cash $$HOME\mods)"},
      {R"(C:\100% %TEMP%\%(id)s)", R"(C:\100%% %%TEMP%%\%%(id)s)"},
      {R"(C:\${HOME}\~)", R"(C:\$${HOME}\~)"},
      // Between quotes nothing is expanded, and an unclosed quote keeps the rest as it is.
      {R"(C:\it's $HOME's\%TEMP%)", R"(C:\it's $HOME's\%%TEMP%%)"},
      {R"(C:\it's $HOME\%TEMP%)", R"(C:\it's $HOME\%TEMP%)"},
  };
  for (const Case& c : cases) EXPECT_EQ(escaped_for_windows_expansion(c.path), c.escaped) << c.path;
}

TEST(Extractor, ALineThatIsNotUtf8IsReadWithReplacementCharacters) {
  test::TempDir temp;
  test::write_fake_program(temp.path / "bin", "yt-dlp",
                           "printf '{\"id\": \"v1\", \"title\": \"A\\200B\"}\\n{\"id\": \"v2\", \"title\": \"C\"}\\n'");
  const test::PathOverride path(test::path_with_first(temp.path / "bin").second);
  std::vector<json> records;
  BatchHandlers handlers;
  handlers.on_record = [&](const json& record) { records.push_back(record); };
  EXPECT_TRUE(extractor_describe_each({}, {"v1", "v2"}, temp.path / "addresses.txt", handlers).ok);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["title"], "A\xEF\xBF\xBD" "B");
  EXPECT_EQ(records[1]["title"], "C");
}

// yt-dlp writes a title's lone surrogate as a JSON escape: the listing holding it, and the record, still
// count, with U+FFFD in its place, beside the titles that hold a whole pair.
TEST(Extractor, ALoneSurrogateEscapeIsReadAsAReplacementCharacter) {
  test::TempDir temp;
  test::write_fake_program(
      temp.path / "bin", "yt-dlp",
      "case \"$*\" in *-J*) printf '{\"entries\": [{\"id\": \"v1\", \"title\": \"A\\\\ud800B\"}]}\\n' ;;\n"
      "*) printf '{\"id\": \"v1\", \"title\": \"C\\\\udfffD\"}\\n{\"id\": \"v2\", \"title\": \"\\\\ud83c\\\\udfb5\"}\\n' ;; esac");
  const test::PathOverride path(test::path_with_first(temp.path / "bin").second);

  const ExtractorResult listing = extractor_describe({}, "https://music.youtube.com/playlist?list=PL");
  ASSERT_TRUE(listing.ok) << listing.error;
  EXPECT_EQ(listing.record["entries"][0]["title"], "A\xEF\xBF\xBD" "B");

  std::vector<json> records;
  BatchHandlers handlers;
  handlers.on_record = [&](const json& record) { records.push_back(record); };
  EXPECT_TRUE(extractor_describe_each({}, {"v1", "v2"}, temp.path / "addresses.txt", handlers).ok);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]["title"], "C\xEF\xBF\xBD" "D");
  EXPECT_EQ(records[1]["title"], "\xF0\x9F\x8E\xB5");
}

}  // namespace
}  // namespace songcrate

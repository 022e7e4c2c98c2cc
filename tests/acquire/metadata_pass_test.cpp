#include "acquire/metadata_pass.h"
#include "base/json_text.h"

#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/console_run.h"
#include "support/extractor_fixture.h"
#include "support/fixture_server.h"
#include "support/images.h"
#include "support/run_context.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::ExtractorFixture;
using test::fixture_entry;
using test::fixture_format;
using test::fixture_playlist_address;
using test::fixture_video_address;

using test::read_file;

// Image bytes that only survive when copied exactly: a NUL, CR LF and bytes above 127.
std::string image_bytes(const std::string& tag) {
  return test::tagged_png(tag + "\xff\xd8");
}

json thumbnail(const std::string& url, int width, int height) {
  return {{"url", url}, {"width", width}, {"height", height}};
}

// The pack's folder tree as the driver lays it out, inside the fixture's temporary folder.
struct Pack {
  fs::path base;
  fs::path album_covers_dir;
  explicit Pack(const fs::path& root)
      : base(root / "Mix_Songcrate"), album_covers_dir(base / "vehicles" / "common" / "album_covers") {
    fs::create_directories(album_covers_dir);
  }
};

// The display records the pass settled, as one JSON line: song file name, title and artist (null for an
// unnamed artist) of each song whose description was read.
std::string display_records(const PlaylistRun& run) {
  std::string out = "[";
  for (const Song& song : run.songs) {
    if (!song.display_known) continue;
    if (out.size() > 1) out += ", ";
    out += "{\"filename\": " + json_string(song.name) + ", \"title\": " + json_string(song.title) +
           ", \"artist\": " + (song.artist ? json_string(*song.artist) : std::string("null")) + "}";
  }
  return out + "]";
}

// Runs the pass and gives its transcript.
std::string covers_pass(const std::string& address, const fs::path& covers, PlaylistRun& run, bool* ok = nullptr,
                        const KeepSong& keep = {}) {
  test::TestRun pass;
  const bool passed = download_playlist_album_covers(pass.context, address, covers, run, keep);
  if (ok != nullptr) *ok = passed;
  return pass.transcript;
}

// Small limits stand in for the pass's minute and 20 MB; the server's /trickle route never pauses long
// enough for the wait limit, so only the bound on the whole transfer ends it.
TEST(DownloadCover, OutcomesAndLimits) {
  test::TempDir www;
  const std::string exact = image_bytes("exact") + std::string(400 - image_bytes("exact").size(), 'x');
  const std::string largest = test::encoded_image(test::solid_image(4096, 4096, {0, 0, 0}), ".png");
  test::write_file(www.path / "img" / "exact.png", exact);
  test::write_file(www.path / "img" / "over.png", exact + "x");
  test::write_file(www.path / "img" / "cover.png", image_bytes("cover"));
  test::write_file(www.path / "img" / "text.png", "<html>no image</html>");
  test::write_file(www.path / "img" / "wide.png", test::encoded_image(test::solid_image(4097, 1, {0, 0, 0}), ".png"));
  test::write_file(www.path / "img" / "tall.png", test::encoded_image(test::solid_image(1, 4097, {0, 0, 0}), ".png"));
  test::write_file(www.path / "img" / "huge.png", test::png_declaring(30000, 30000));
  test::write_file(www.path / "img" / "largest.png", largest);
  test::FixtureServer server(www.path);
  // A cover of the largest size allowed, in one colour, is small enough for the larger limit below.
  ASSERT_LE(largest.size(), 400u * 1024);
  CoverLimits limits{{std::chrono::seconds(5), std::chrono::seconds(5), std::chrono::seconds(1)}, 400};
  struct Case {
    const char* path;
    CoverOutcome outcome;
    std::string saved;  // the file's content when saved
    std::uintmax_t max_bytes = 400;
  };
  const Case cases[] = {
      {"/img/exact.png", CoverOutcome::saved, exact},
      {"/img/over.png", CoverOutcome::failed, ""},
      // Judged from the header: what libvips cannot read, or more than 4096 pixels on a side, is not kept.
      {"/img/text.png", CoverOutcome::failed, ""},
      {"/img/wide.png", CoverOutcome::failed, "", 400 * 1024},
      {"/img/tall.png", CoverOutcome::failed, "", 400 * 1024},
      {"/img/huge.png", CoverOutcome::failed, "", 400 * 1024},
      {"/img/largest.png", CoverOutcome::saved, largest, 400 * 1024},
      {"/nolength/img/over.png", CoverOutcome::failed, ""},
      {"/trickle/8/0.3/img/cover.png", CoverOutcome::failed, ""},
      {"/status/404", CoverOutcome::refused, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::TempDir covers;
    const fs::path file = covers.path / "Song_art.png";
    limits.max_bytes = c.max_bytes;
    std::string bytes;
    EXPECT_EQ(download_cover(server.url(c.path), file, limits, test::test_settings().https_ca_file, nullptr, &bytes),
              c.outcome);
    // What is saved is also handed back, and only that.
    EXPECT_EQ(bytes, c.saved);
    if (c.outcome == CoverOutcome::saved) {
      EXPECT_EQ(read_file(file), c.saved);
    } else {
      EXPECT_TRUE(fs::is_empty(covers.path));
    }
  }
}

TEST(MetadataPass, EachEntrysOutcomeCoverAndRecord) {
  // The candidate images are probed under the built-in thumbnail base, so the server takes its port.
  ExtractorFixture fixture(SONGCRATE_TEST_HTTP_PORT);
  const std::string tone = fixture.media("tone.m4a");
  auto serve = [&](const std::string& path, const std::string& tag) {
    test::write_file(fixture.www / path.substr(1), image_bytes(tag));
    return fixture.server->url(path);
  };
  auto video = [&](json record) {
    record["formats"] = json::array({fixture_format(tone)});
    return record;
  };
  const std::string long_title = "Long " + std::string(44, 'x') + "\xC3\xA9" + std::string(10, 'y');  // 60 characters
  const std::string picky_title = "Picky \"Quoted\" \\ Caf\xC3\xA9 \xF0\x9F\x8E\xB5";

  fixture.add_video("v1", video({{"title", "Square First"},
                                 {"artist", "The Band"},
                                 {"track", "Square (Album Version)"},
                                 {"thumbnails", {thumbnail(serve("/covers/sq360.jpg", "sq360"), 360, 360),
                                                 thumbnail(serve("/covers/sq544.jpg", "sq544"), 544, 544),
                                                 thumbnail(serve("/covers/big.jpg", "big"), 1920, 1080)}}}));
  serve("/vi/v3/sddefault.jpg", "v3-sd");
  serve("/vi/v3/hqdefault.jpg", "v3-hq");
  fixture.add_video("v3", video({{"title", long_title},
                                 {"artist", ""},
                                 {"creator", "Creator Name"},
                                 {"thumbnails", {thumbnail(serve("/covers/wide3.jpg", "wide3"), 1280, 720),
                                                 thumbnail(serve("/covers/tall3.jpg", "tall3"), 720, 1280)}}}));
  fixture.add_video("v4", video({{"title", "Wide Only"},
                                 {"uploader", nullptr},
                                 {"thumbnails", {thumbnail(serve("/covers/wideA.jpg", "wideA"), 640, 480),
                                                 thumbnail(serve("/covers/wideB.jpg", "wideB"), 1280, 720)}}}));
  fixture.add_video("v5", video({{"title", "Bare"}}));
  fixture.add_video("v6", video({{"title", "Song: Live"},
                                 {"uploader", "Up Loader"},
                                 {"thumbnails", {thumbnail(fixture.server->url("/covers/missing.jpg"), 600, 600)}}}));
  fixture.add_video("v7", {{"fail", "This video is private"}});
  json picky = video({{"title", picky_title},
                      {"artist", "A\x7f\x01"},
                      {"thumbnails", {thumbnail(serve("/covers/picky.jpg", "picky"), 480, 480)}}});
  picky["formats_only_for_best"] = true;
  fixture.add_video("v8", picky);
  fixture.add_video("v9", video({{"title", "By Address"},
                                 {"thumbnails", {thumbnail(serve("/covers/v9.jpg", "v9"), 500, 500)}}}));
  fixture.add_video("v10", video({{"title", "Single Thumbnail"}, {"thumbnail", serve("/covers/single.jpg", "single")}}));
  // Port 9 (discard) refuses the connection: a transfer failure, not an answer.
  fixture.add_video("v11", video({{"title", "Refused"},
                                  {"thumbnails", {thumbnail("http://127.0.0.1:9/cover.jpg", 512, 512)}}}));
  // A small file whose header declares 30000x30000 pixels: never kept, so the game never loads it.
  test::write_file(fixture.www / "covers" / "huge.png", test::png_declaring(30000, 30000));
  fixture.add_video("v12", video({{"title", "Huge Cover"},
                                  {"thumbnails", {thumbnail(fixture.server->url("/covers/huge.png"), 544, 544)}}}));
  fixture.add_playlist("PLcases", "Cases Mix",
                       {fixture_entry("v1", "Square First"), json{{"title", "Ghost"}}, fixture_entry("v3", long_title),
                        fixture_entry("v4", "Wide Only"), fixture_entry("v5", "Bare"),
                        fixture_entry("v6", "Song: Live"), fixture_entry("v7", "Private"),
                        fixture_entry("v8", "Picky"),
                        json{{"url", fixture_video_address("v9")}, {"title", "By Address"}},
                        fixture_entry("v10", "Single Thumbnail"), fixture_entry("v11", "Refused"),
                        fixture_entry("v12", "Huge Cover")});
  const Pack pack(fixture.folder);

  PlaylistRun run;
  bool ok = false;
  // How long the refused connection took is the network library's to say.
  const std::string transcript = std::regex_replace(
      covers_pass(fixture_playlist_address("PLcases"), pack.album_covers_dir, run, &ok), std::regex("after \\d+ ms"),
      "after 0 ms");

  EXPECT_EQ(transcript,
            "\nFetching playlist information...\n"
            "Found 12 songs: Cases Mix\n\n"
            "[1/12] Square First... OK\n"
            "[3/12] Long " + std::string(44, 'x') + "\xC3\xA9... OK\n"
            "[4/12] Wide Only... OK\n"
            "[5/12] Bare... NO THUMBNAIL\n"
            "[6/12] Song: Live... FAILED\n"
            "[7/12] Private... SKIPPED: the video is private\n"
            "[8/12] Picky... OK\n"
            "[9/12] By Address... OK\n"
            "[10/12] Single Thumbnail... OK\n"
            "[11/12] Refused... ERROR: the cover did not arrive: Failed to connect to 127.0.0.1 port 9 after 0 ms: "
            "Couldn't connect to server\n"
            "[12/12] Huge Cover... ERROR: the cover is not an image of at most 4096 pixels a side\n"
            "\nAlbum covers downloaded\n\n");
  EXPECT_TRUE(ok);
  ASSERT_EQ(run.songs.size(), 12u);
  // Each described video's whole record stays with its song, for the audio pass.
  EXPECT_EQ(run.songs[0].record.value("track", ""), "Square (Album Version)");
  EXPECT_TRUE(run.songs[6].record.is_null());
  EXPECT_EQ(run.songs[8].id, "v9");
  // The song holds the bytes saved, so that nothing reads its file back.
  EXPECT_EQ(run.songs[0].cover, image_bytes("sq544"));
  EXPECT_FALSE(run.songs[4].cover.has_value());

  const fs::path& covers = pack.album_covers_dir;
  EXPECT_EQ(read_file(covers / "Square_First_art.png"), image_bytes("sq544"));
  EXPECT_EQ(read_file(covers / utf8_path(clean_filename(long_title) + "_art.png")), image_bytes("v3-sd"));
  EXPECT_EQ(read_file(covers / "Wide_Only_art.png"), image_bytes("wideB"));
  // The song file name comes from the listing's title, where the audio pass takes it too; the display title
  // from the video's own.
  EXPECT_EQ(read_file(covers / utf8_path("Picky_art.png")),
            image_bytes("picky"));
  EXPECT_EQ(read_file(covers / "By_Address_art.png"), image_bytes("v9"));
  EXPECT_EQ(read_file(covers / "Single_Thumbnail_art.png"), image_bytes("single"));
  EXPECT_EQ(test::names_in(covers).size(), 6u);

  EXPECT_EQ(display_records(run),
            "[{\"filename\": \"Square_First\", \"title\": \"Square (Album Version)\", \"artist\": \"The Band\"}, "
            "{\"filename\": \"Long_" + std::string(44, 'x') + "\\u00e9" + std::string(10, 'y') +
                "\", \"title\": \"Long " + std::string(44, 'x') + "\\u00e9" + std::string(10, 'y') +
                "\", \"artist\": \"Creator Name\"}, "
            "{\"filename\": \"Wide_Only\", \"title\": \"Wide Only\", \"artist\": null}, "
            "{\"filename\": \"Bare\", \"title\": \"Bare\", \"artist\": \"Unknown\"}, "
            "{\"filename\": \"Song_Live\", \"title\": \"Song: Live\", \"artist\": \"Up Loader\"}, "
            "{\"filename\": \"Picky\", "
            "\"title\": \"Picky \\\"Quoted\\\" \\\\ Caf\\u00e9 \\ud83c\\udfb5\", \"artist\": \"A\\u007f\\u0001\"}, "
            "{\"filename\": \"By_Address\", \"title\": \"By Address\", \"artist\": \"Unknown\"}, "
            "{\"filename\": \"Single_Thumbnail\", \"title\": \"Single Thumbnail\", \"artist\": \"Unknown\"}, "
            "{\"filename\": \"Refused\", \"title\": \"Refused\", \"artist\": \"Unknown\"}, "
            "{\"filename\": \"Huge_Cover\", \"title\": \"Huge Cover\", \"artist\": \"Unknown\"}]");

  // Only the description that failed on formats is tried once more, with the "best" choice; the private
  // video is not asked for again, and the ghost entry is never described.
  std::map<std::string, std::vector<json>> formats;
  for (const json& call : fixture.calls()) {
    if (call["id"] == "v7" || call["id"] == "v8") formats[call["id"].get<std::string>()].push_back(call["format"]);
    EXPECT_NE(call["id"], nullptr);
    EXPECT_FALSE(call["download"].get<bool>());
  }
  EXPECT_EQ(formats["v7"], std::vector<json>{nullptr});
  EXPECT_EQ(formats["v8"], (std::vector<json>{nullptr, "best"}));
}

TEST(MetadataPass, PlaylistLevelOutcomes) {
  ExtractorFixture fixture;
  fixture.add_playlist("PLempty", "Empty Mix", json::array());
  fixture.add_song("solo", "Solo");

  struct Case {
    const char* what;
    std::string address;
    std::string transcript;
    std::size_t songs;
  };
  const Case cases[] = {
      {"empty playlist", fixture_playlist_address("PLempty"),
       "\nFetching playlist information...\nFound 0 songs: Empty Mix\n\n\nAlbum covers downloaded\n\n", 0},
      // The listing describes a lone video in full: it is a playlist of one, described once.
      {"a single video", fixture_video_address("solo"),
       "\nFetching playlist information...\nFound 1 songs: Solo\n\n[1/1] Solo... NO THUMBNAIL\n\nAlbum covers downloaded\n\n",
       1},
  };
  for (const auto& c : cases) {
    const Pack pack(fixture.folder / c.what);
    PlaylistRun run;
    bool ok = false;
    EXPECT_EQ(covers_pass(c.address, pack.album_covers_dir, run, &ok), c.transcript) << c.what;
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(run.songs.size(), c.songs) << c.what;
  }
  EXPECT_EQ(fixture.calls().size(), 2u);
}

// A video the playlist lists twice is asked about once; the later entry takes the first's description, or
// its failure.
TEST(MetadataPass, AVideoListedTwiceIsDescribedOnce) {
  ExtractorFixture fixture;
  fixture.add_song("v1", "One");
  fixture.add_video("vp", {{"fail", "This video is private"}});
  fixture.add_playlist("PLtwice", "Twice Mix",
                       {fixture_entry("v1", "One"), fixture_entry("vp", "Private"), fixture_entry("v1", "One Again"),
                        fixture_entry("vp", "Private Again")});
  const Pack pack(fixture.folder);
  PlaylistRun run;
  EXPECT_EQ(covers_pass(fixture_playlist_address("PLtwice"), pack.album_covers_dir, run),
            "\nFetching playlist information...\nFound 4 songs: Twice Mix\n\n"
            "[1/4] One... NO THUMBNAIL\n"
            "[2/4] Private... SKIPPED: the video is private\n"
            "[3/4] One Again... NO THUMBNAIL\n"
            "[4/4] Private Again... SKIPPED: the video is private\n"
            "\nAlbum covers downloaded\n\n");
  ASSERT_EQ(run.songs.size(), 4u);
  EXPECT_EQ(run.songs[2].record, run.songs[0].record);
  EXPECT_EQ(run.songs[2].title, "One");
  EXPECT_TRUE(run.songs[3].record.is_null());

  std::map<std::string, std::vector<json>> formats;
  for (const json& call : fixture.calls()) formats[call["id"].get<std::string>()].push_back(call["format"]);
  EXPECT_EQ(formats["v1"], std::vector<json>{nullptr});
  // A private video is not asked about again with another format: that cannot cure it.
  EXPECT_EQ(formats["vp"], std::vector<json>{nullptr});
}

// A warning that reads as YouTube's refusal, followed by the video's record, changes nothing.
TEST(MetadataPass, ARefusalWarningBeforeSuccessChangesNothing) {
  ExtractorFixture fixture;
  fixture.add_video("w1", {{"title", "Warned"},
                           {"warn", "Sign in to confirm you\u2019re not a bot."},
                           {"formats", {fixture_format(fixture.media("tone.m4a"))}}});
  fixture.add_song("w2", "After");
  fixture.add_playlist("PLwarned", "Warned Mix", {fixture_entry("w1", "Warned"), fixture_entry("w2", "After")});
  const Pack pack(fixture.folder);
  PlaylistRun run;
  EXPECT_EQ(covers_pass(fixture_playlist_address("PLwarned"), pack.album_covers_dir, run),
            "\nFetching playlist information...\nFound 2 songs: Warned Mix\n\n"
            "[1/2] Warned... NO THUMBNAIL\n"
            "[2/2] After... NO THUMBNAIL\n"
            "\nAlbum covers downloaded\n\n");
  EXPECT_EQ(run.refusal, Refusal::none);
}

TEST(MetadataPass, AFailedListingPrintsItsMessage) {
  ExtractorFixture fixture;
  const Pack pack(fixture.folder);
  PlaylistRun run;
  bool ok = true;
  const std::string transcript = covers_pass(fixture_playlist_address("PLnone"), pack.album_covers_dir, run, &ok);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(run.listed);
  EXPECT_EQ(transcript.rfind("\nFetching playlist information...\nERROR: ", 0), 0u) << transcript;
  EXPECT_NE(transcript.find("The playlist does not exist."), std::string::npos) << transcript;
}

}  // namespace
}  // namespace songcrate

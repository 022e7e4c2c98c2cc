// Test fixtures for the media extractor: short media made by ffmpeg, and the world of the test-only
// yt-dlp plugin (tests/support/yt_dlp_plugin), which answers YouTube-shaped addresses from a JSON file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "acquire/playlist_run.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/fixture_server.h"

namespace songcrate::test {

// Writes `seconds` of a tone to `file`, the kind chosen by its extension: ".m4a" (AAC sound), ".mp3"
// (MP3 sound, 64 kbit/s) or ".mp4" (a small picture with AAC sound); `output_options` go to ffmpeg just before
// the file name (tags, another rate or quality); throws std::runtime_error when ffmpeg fails.
void make_fixture_media(const std::filesystem::path& file, double seconds = 1.0,
                        const std::vector<std::string>& output_options = {});

// A listed run of songs (id, title) each already described by a record of its id and title, as the covers
// pass leaves them; the song file name and the shown titles are the title itself.
PlaylistRun described_run(const std::vector<std::pair<std::string, std::string>>& songs);

// The watch address of a video, https://www.youtube.com/watch?v=«id», as the plugin answers it.
std::string fixture_video_address(std::string_view id);

// The address of a playlist, https://music.youtube.com/playlist?list=«id», as the plugin answers it.
std::string fixture_playlist_address(std::string_view id);

// A playlist entry as a real listing has it: "id", "url" (the watch address) and "title".
nlohmann::json fixture_entry(std::string_view id, std::string_view title);

// A format record for media on the fixture server: sound only for an address ending in .m4a or .mp3,
// picture and sound for one ending in .mp4.
nlohmann::json fixture_format(const std::string& url);

// For its lifetime: a temporary folder holding a home with the plugin installed, the plugin's fixture
// file, and a fixture server over `www`. The process environment, which children inherit, points HOME,
// the XDG folders and the plugin's variables there, so a child yt-dlp finds the plugin and never reads
// or writes the real home. The destructor restores the environment and removes the folder. Throws
// std::runtime_error when the server or the folder cannot be set up.
//
// The fixture file (see the plugin's own description for every key):
//   {"playlists": {"<id>": {"title": ..., "entries": [...]}},
//    "videos": {"<id>": {"title": ..., "artist": ..., "thumbnails": [...], "formats": [...],
//                        "fail": "message", "formats_only_for_best": true, "refuse": 2}}}
struct ExtractorFixture {
  // `port` 0 lets the server pick a free port.
  explicit ExtractorFixture(int port = 0);
  ~ExtractorFixture();
  ExtractorFixture(const ExtractorFixture&) = delete;
  ExtractorFixture& operator=(const ExtractorFixture&) = delete;

  // Makes www/media/«name» (once; see make_fixture_media) and gives its address on the server.
  std::string media(const std::string& name, double seconds = 1.0);

  // Adds or replaces a playlist, or a video record (without its id), in the fixture file; a playlist's
  // `playlist_count` is the length its listing states (without one, yt-dlp counts the entries).
  void add_playlist(std::string_view id, std::string_view title, nlohmann::json entries,
                    std::optional<std::size_t> playlist_count = std::nullopt);
  void add_video(std::string_view id, nlohmann::json record);

  // Adds a video titled `title` whose one format is www/media/«media_name», made when missing.
  void add_song(std::string_view id, std::string_view title, const std::string& media_name = "tone.m4a");

  // The extractions the plugin answered so far, oldest first: {"id", "format", "download"} each,
  // "format" being the -f value (null without one) and "download" false for a description.
  std::vector<nlohmann::json> calls() const;

  // How many yt-dlp processes loaded the plugin so far.
  std::size_t starts() const;

  TempDir scratch;               // removed last, after the server has stopped
  std::filesystem::path folder;  // the temporary root; a test may put its output folders here
  std::filesystem::path www;     // the server's root
  nlohmann::json data;           // what the fixture file holds
  std::optional<FixtureServer> server;

 private:
  void save() const;
  std::optional<EnvironmentOverride> environment;
};

}  // namespace songcrate::test

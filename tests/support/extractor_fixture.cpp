#include "support/extractor_fixture.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

#include "base/text.h"
#include "platform/process.h"
#include "support/environment.h"

namespace songcrate::test {
namespace {

namespace fs = std::filesystem;


}  // namespace

void make_fixture_media(const fs::path& file, double seconds, const std::vector<std::string>& output_options) {
  const std::string duration = std::to_string(seconds);
  const std::string name = path_utf8(file);
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y", "-f", "lavfi",
                                   "-i", "sine=frequency=440:duration=" + duration};
  if (name.ends_with(".m4a")) {
    args.insert(args.end(), {"-c:a", "aac", "-b:a", "64k"});
  } else if (name.ends_with(".mp3")) {
    args.insert(args.end(), {"-c:a", "libmp3lame", "-b:a", "64k"});
  } else if (name.ends_with(".mp4")) {
    args.insert(args.end(), {"-f", "lavfi", "-i", "color=c=blue:s=64x64:d=" + duration, "-c:v", "mpeg4",
                             "-c:a", "aac", "-b:a", "64k", "-shortest"});
  } else {
    throw std::runtime_error("make_fixture_media: unknown kind of media: " + name);
  }
  args.insert(args.end(), output_options.begin(), output_options.end());
  args.push_back(name);
  fs::create_directories(file.parent_path());
  ProcessOptions options;
  options.capture_stderr = true;
  const ProcessResult run = run_process("ffmpeg", args, options);
  if (!run.succeeded()) throw std::runtime_error("ffmpeg could not make " + name + ": " + run.error + run.err);
}

PlaylistRun described_run(const std::vector<std::pair<std::string, std::string>>& songs) {
  PlaylistRun run;
  run.listed = true;
  for (const auto& [id, title] : songs) {
    Song song;
    song.position = run.songs.size() + 1;
    song.id = id;
    song.name = song.listed_title = song.shown = title;
    song.record = {{"id", id}, {"title", title}};
    run.songs.push_back(song);
  }
  return run;
}

std::string fixture_video_address(std::string_view id) {
  return "https://www.youtube.com/watch?v=" + std::string(id);
}

std::string fixture_playlist_address(std::string_view id) {
  return "https://music.youtube.com/playlist?list=" + std::string(id);
}

nlohmann::json fixture_entry(std::string_view id, std::string_view title) {
  return {{"id", id}, {"url", fixture_video_address(id)}, {"title", title}};
}

nlohmann::json fixture_format(const std::string& url) {
  if (url.ends_with(".m4a")) {
    return {{"format_id", "m4a"}, {"url", url}, {"ext", "m4a"}, {"acodec", "mp4a.40.2"}, {"vcodec", "none"}};
  }
  if (url.ends_with(".mp3")) {
    return {{"format_id", "mp3"}, {"url", url}, {"ext", "mp3"}, {"acodec", "mp3"}, {"vcodec", "none"}};
  }
  if (url.ends_with(".mp4")) {
    return {{"format_id", "mp4"}, {"url", url}, {"ext", "mp4"}, {"acodec", "mp4a.40.2"}, {"vcodec", "mp4v.20.3"}};
  }
  throw std::runtime_error("fixture_format: unknown kind of media: " + url);
}

ExtractorFixture::ExtractorFixture(int port)
    : folder(scratch.path),
      www(folder / "www"),
      data{{"playlists", nlohmann::json::object()}, {"videos", nlohmann::json::object()}} {
  const fs::path home = folder / "home";
  const fs::path config = home / ".config";
  // yt-dlp looks for plugin packages in «config»/yt-dlp/plugins/«any name»/yt_dlp_plugins.
  const fs::path plugins = config / "yt-dlp" / "plugins" / "songcrate_fixture" / "yt_dlp_plugins";
  fs::create_directories(plugins);
  fs::create_directories(www);
  fs::copy(fs::path(SONGCRATE_SOURCE_DIR) / "tests" / "support" / "yt_dlp_plugin" / "yt_dlp_plugins", plugins,
           fs::copy_options::recursive);
  save();

  // If the server cannot start, the constructor's exception takes the environment back with the guard.
  environment.emplace(EnvironmentValues{
      {"HOME", path_utf8(home)},
      {"XDG_CONFIG_HOME", path_utf8(config)},
      {"XDG_CACHE_HOME", path_utf8(home / ".cache")},
      {"XDG_DATA_HOME", path_utf8(home / ".local" / "share")},
      {"SONGCRATE_FIXTURE", path_utf8(folder / "fixture.json")},
      {"SONGCRATE_FIXTURE_LOG", path_utf8(folder / "calls.jsonl")},
      // The server is on this machine whatever proxy the environment names.
      {"no_proxy", "127.0.0.1,localhost"},
  });
  server.emplace(www, port);
}

ExtractorFixture::~ExtractorFixture() {
  // Stopped while the environment it was started in still stands.
  server.reset();
}

std::string ExtractorFixture::media(const std::string& name, double seconds) {
  const fs::path file = www / "media" / utf8_path(name);
  if (!fs::exists(file)) make_fixture_media(file, seconds);
  return server->url("/media/" + name);
}

void ExtractorFixture::add_playlist(std::string_view id, std::string_view title, nlohmann::json entries,
                                    std::optional<std::size_t> playlist_count) {
  data["playlists"][std::string(id)] = {{"title", title}, {"entries", std::move(entries)}};
  if (playlist_count) data["playlists"][std::string(id)]["playlist_count"] = *playlist_count;
  save();
}

void ExtractorFixture::add_video(std::string_view id, nlohmann::json record) {
  data["videos"][std::string(id)] = std::move(record);
  save();
}

void ExtractorFixture::add_song(std::string_view id, std::string_view title, const std::string& media_name) {
  add_video(id, {{"title", title}, {"formats", {fixture_format(media(media_name))}}});
}

namespace {

// Every line of the plugin's log, oldest first.
std::vector<nlohmann::json> logged(const fs::path& log) {
  std::vector<nlohmann::json> result;
  std::ifstream in(log, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) result.push_back(nlohmann::json::parse(line));
  }
  return result;
}

}  // namespace

std::vector<nlohmann::json> ExtractorFixture::calls() const {
  std::vector<nlohmann::json> result;
  for (nlohmann::json& line : logged(folder / "calls.jsonl")) {
    if (!line.contains("start")) result.push_back(std::move(line));
  }
  return result;
}

std::size_t ExtractorFixture::starts() const {
  std::set<long long> processes;
  for (const nlohmann::json& line : logged(folder / "calls.jsonl")) {
    if (line.contains("start")) processes.insert(line["start"].get<long long>());
  }
  return processes.size();
}

void ExtractorFixture::save() const {
  std::ofstream out(folder / "fixture.json", std::ios::binary | std::ios::trunc);
  out << data.dump();
  if (!out) throw std::runtime_error("cannot write the extractor fixture file");
}

}  // namespace songcrate::test

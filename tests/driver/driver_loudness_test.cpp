// Console runs that level songs: the packed MP3s at one loudness, their records, and songs kept from a pack
// made before songs were levelled.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/console_run.h"
#include "support/extractor_fixture.h"
#include "support/files.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using test::ExtractorFixture;
using test::fixture_entry;
using test::fixture_playlist_address;

// Each MP3 entry of the archive: its bytes and its comment.
struct PackedMp3 {
  std::string bytes;
  nlohmann::json record;
};

std::map<std::string, PackedMp3> packed_songs(const fs::path& archive) {
  const ProcessResult run = run_process(
      "python3", {"-c",
                  "import json, sys, zipfile\n"
                  "z = zipfile.ZipFile(sys.argv[1])\n"
                  "print(json.dumps({i.filename: [z.read(i).hex(), i.comment.decode()] for i in z.infolist()\n"
                  "                  if i.filename.endswith('.mp3') and not i.filename.endswith('_bass.mp3')}))",
                  archive.string()});
  EXPECT_TRUE(run.succeeded()) << run.err;
  std::map<std::string, PackedMp3> songs;
  const nlohmann::json listed = nlohmann::json::parse(run.out);
  for (const auto& item : listed.items()) {
    const std::string name = item.key();
    const nlohmann::json& entry = item.value();
    std::string bytes;
    const std::string hex = entry[0].get<std::string>();
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    songs[fs::path(name).stem().string()] = {bytes, nlohmann::json::parse(entry[1].get<std::string>())};
  }
  return songs;
}

// Rewrites the archive with the songs' records as a pack made before songs were levelled had them.
void drop_loudness_records(const fs::path& archive) {
  const ProcessResult run = run_process(
      "python3", {"-c",
                  "import json, sys, zipfile\n"
                  "old = zipfile.ZipFile(sys.argv[1]); entries = [(i, old.read(i)) for i in old.infolist()]; old.close()\n"
                  "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as new:\n"
                  "    for info, data in entries:\n"
                  "        if info.comment:\n"
                  "            record = json.loads(info.comment); record.pop('loudness')\n"
                  "            info.comment = json.dumps(record, separators=(',', ':')).encode()\n"
                  "        new.writestr(info, data)",
                  archive.string()});
  ASSERT_TRUE(run.succeeded()) << run.err;
}

// Integrated loudness of MP3 bytes as ffmpeg's ebur128 filter gives it.
double lufs_of(const fs::path& folder, const std::string& bytes) {
  const fs::path file = folder / "measured.mp3";
  test::write_file(file, bytes);
  ProcessOptions options;
  options.capture_stderr = true;
  const ProcessResult run =
      run_process("ffmpeg", {"-nostdin", "-nostats", "-i", file.string(), "-af", "ebur128", "-f", "null", "-"}, options);
  EXPECT_TRUE(run.succeeded()) << run.err;
  const std::size_t at = run.err.rfind("I:");
  return at == std::string::npos ? 0 : std::stod(run.err.substr(at + 2));
}

// A quiet song, a loud one and a silent one come out of a run at the target, the silent one untouched, each
// with its loudness and gain in its record. When the pack is one made before songs were levelled, a re-run
// keeps its songs exactly as they are and says so once.
TEST(DriverLoudness, NewSongsAreLevelledAndOlderKeptOnesCounted) {
  ExtractorFixture fixture;
  const fs::path media = fixture.www / "media";
  // The fixture's tone is a 440 Hz sine at -18 dBFS, some -22 LUFS.
  test::make_fixture_media(media / "quiet.m4a", 3, {"-af", "volume=-8dB"});
  test::make_fixture_media(media / "loud.m4a", 3, {"-af", "volume=14dB"});
  test::make_fixture_media(media / "silent.m4a", 3, {"-af", "volume=0"});
  nlohmann::json entries = nlohmann::json::array();
  for (const char* name : {"quiet", "loud", "silent"}) {
    fixture.add_song(name, name, std::string(name) + ".m4a");
    entries.push_back(fixture_entry(name, name));
  }
  fixture.add_playlist("mix", "Mix", entries);
  const fs::path home = fixture.folder / "home";
  const fs::path archive = test::native_mods_in(home) / "Road Trip_Songcrate.zip";
  const std::string input = "\nRoad Trip\n" + fixture_playlist_address("mix") + "\n\n";

  const auto first = test::run_songcrate_checked(home, input);
  EXPECT_EQ(first.output.find("earlier loudness"), std::string::npos) << first.output;
  const auto levelled = packed_songs(archive);
  ASSERT_EQ(levelled.size(), 3u);
  for (const char* name : {"quiet", "loud"}) {
    SCOPED_TRACE(name);
    const nlohmann::json& loudness = levelled.at(name).record.at("loudness");
    EXPECT_NEAR(lufs_of(fixture.folder, levelled.at(name).bytes), -14, 1);
    EXPECT_NEAR(loudness.at("gain").get<double>(), -14 - loudness.at("lufs").get<double>(), 0.05);
    EXPECT_FALSE(loudness.contains("unlevelled"));
  }
  EXPECT_EQ(lufs_of(fixture.folder, levelled.at("silent").bytes), -70);
  EXPECT_EQ(levelled.at("silent").record.at("loudness"),
            nlohmann::json::parse(R"({"lufs":-70.00,"gain":0.00,"unlevelled":"silent"})"));

  drop_loudness_records(archive);
  const auto second = test::run_songcrate_checked(home, input);
  EXPECT_NE(second.output.find("\nMusic download complete\n\nKept 3 songs at their earlier loudness (not levelled)\n\n"
                               "Generating playlist file..."),
            std::string::npos)
      << second.output;
  const auto kept = packed_songs(archive);
  ASSERT_EQ(kept.size(), 3u);
  for (const auto& [name, song] : kept) {
    EXPECT_EQ(song.bytes, levelled.at(name).bytes) << name;
    EXPECT_FALSE(song.record.contains("loudness")) << name;
  }
}

}  // namespace
}  // namespace songcrate

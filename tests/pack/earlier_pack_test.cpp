#include "pack/earlier_pack.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "pack/archive.h"
#include "pack/song_files.h"
#include "support/files.h"
#include "support/images.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using test::names_in;
using test::read_file;
using test::TempDir;
using test::write_file;

// Bytes deflate cannot shrink, so they stand in the archive as they are and a test can find them there.
std::string noise(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// A song's record and the bytes of each of its files; an empty one is not in the pack.
struct SongFixture {
  PackedSong record;
  std::string mp3, bass, amplitude, cover;
};

SongFixture song_fixture(PackedSong record, unsigned seed, bool cover) {
  // The MP3 spans several of the reader's chunks; the cover is an image with noise after its end.
  return {std::move(record), noise(700000, seed), noise(90000, seed + 1), noise(4000, seed + 2),
          cover ? test::tagged_png(noise(20000, seed + 3)) : std::string()};
}

std::string music_entry(const std::string& name) {
  return std::string(music_folder_in_pack) + "/" + name;
}

// Archives the songs' files, with their records unless `records` is false, as «mods»/Mix_Songcrate.zip.
fs::path pack_archive(const fs::path& mods, const std::vector<SongFixture>& songs, bool records = true) {
  PackContents pack;
  pack.archive = mods / "Mix_Songcrate.zip";
  for (const SongFixture& s : songs) {
    const std::string& song = s.record.song;
    const std::pair<std::string, const std::string*> files[] = {
        {music_entry(song_audio_name(song)), &s.mp3},
        {music_entry(bass_track_name(song)), &s.bass},
        {music_entry(amplitude_name(song)), &s.amplitude},
        {std::string(covers_folder_in_pack) + "/" + cover_name(song), &s.cover},
    };
    for (const auto& [entry, bytes] : files) {
      if (bytes->empty()) continue;
      const bool mp3 = bytes == &s.mp3;
      pack.entries.push_back(
          {entry, EntrySource::bytes, {}, {}, *bytes, mp3 && records ? packed_song_comment(s.record) : std::string()});
    }
  }
  pack.entries.push_back({"vehicles/common/lua/songs/mix_playlist.lua", EntrySource::bytes, {}, {}, "local songs = {}\n", {}});
  fs::create_directories(mods);
  const auto archive = create_zip_archive(pack);
  EXPECT_TRUE(archive.ok) << archive.error;
  return pack.archive;
}

// Flips one byte in the middle of `content` where the archive holds it (deflate stores noise as it is).
void damage(const fs::path& archive, const std::string& content) {
  std::string bytes = read_file(archive);
  const std::size_t at = bytes.find(content.substr(content.size() / 2, 32));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 16] = static_cast<char>(bytes[at + 16] ^ 0x40);
  write_file(archive, bytes);
}

struct ZipEntry {
  std::string name, data, comment;
};

// An archive written by hand, for entries no pack folder can hold.
void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int code = 0;
  zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(archive, nullptr);
  for (const ZipEntry& e : entries) {
    zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0);
    ASSERT_EQ(zip_file_set_comment(archive, static_cast<zip_uint64_t>(index), e.comment.data(),
                                   static_cast<zip_uint16_t>(e.comment.size()), ZIP_FL_ENC_UTF_8),
              0);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// The record holds what is not seen in the archive itself: not the song file name, not the cover.
TEST(EarlierPackComment, IsOneAsciiLineOfJson) {
  struct Case {
    PackedSong song;
    const char* comment;
  };
  const Case cases[] = {
      {{"dQw4w9WgXcQ", "Song_A", "Song A", "Artist", true}, R"({"id":"dQw4w9WgXcQ","title":"Song A","artist":"Artist"})"},
      {{"a\"b", "Cafe", "Caf\xC3\xA9 \"Q\" \\ \xF0\x9F\x8E\xB5\n", std::nullopt, false},
       R"({"id":"a\"b","title":"Caf\u00e9 \"Q\" \\ \ud83c\udfb5\n","artist":null})"},
      {{"id", "Song", "Song", "A", false, 215}, R"({"id":"id","title":"Song","artist":"A","duration":215})"},
      {{"id", "Song", "Song", "A", false, 180, {{0, 12.3456, "u1"}, {170.5, 180, "u2"}}},
       R"({"id":"id","title":"Song","artist":"A","duration":180,"cut":[{"start":0.000,"end":12.346,"uuid":"u1"},)"
       R"({"start":170.500,"end":180.000,"uuid":"u2"}]})"},
      {{"id", "Song", "Song", "A", false, 60, {}, "the cut would leave less than 30 s"},
       R"({"id":"id","title":"Song","artist":"A","duration":60,"cut_refused":"the cut would leave less than 30 s"})"},
      {{"id", "Song", "Song", "A", false, 215, {}, {}, SongLevel{-7.25, std::nullopt, -6.75, ""}},
       R"({"id":"id","title":"Song","artist":"A","duration":215,"loudness":{"lufs":-7.25,"gain":-6.75}})"},
      {{"id", "Song", "Song", "A", false, std::nullopt, {}, {}, SongLevel{-28.4, -3.1, 1.8, ""}},
       R"({"id":"id","title":"Song","artist":"A","loudness":{"lufs":-28.40,"true_peak":-3.10,"gain":1.80}})"},
      {{"id", "Song", "Song", "A", false, std::nullopt, {}, {},
        SongLevel{-70, -std::numeric_limits<double>::infinity(), 0, "silent"}},
       R"({"id":"id","title":"Song","artist":"A","loudness":{"lufs":-70.00,"gain":0.00,"unlevelled":"silent"}})"},
      {{"id", "Song", "Song", "A", false, std::nullopt, {}, {}, SongLevel{std::nullopt, std::nullopt, 0, "not measured: \"x\""}},
       R"({"id":"id","title":"Song","artist":"A","loudness":{"gain":0.00,"unlevelled":"not measured: \"x\""}})"},
      {{"id", "Song", "Song", "A", false, 60, {{1, 2, "u"}}, {}, SongLevel{-9, std::nullopt, -5, ""}},
       R"({"id":"id","title":"Song","artist":"A","duration":60,"cut":[{"start":1.000,"end":2.000,"uuid":"u"}],)"
       R"("loudness":{"lufs":-9.00,"gain":-5.00}})"},
  };
  for (const auto& c : cases) EXPECT_EQ(packed_song_comment(c.song), c.comment);
}

// Only an address a run could ask YouTube for again is recorded, with its list= id; an id of any other
// character never reaches a record.
TEST(PackedPlaylist, RecordsAWebAddressAndItsPlaylistId) {
  struct Case {
    std::string address;
    const char* id;  // nullptr: no record
  };
  const Case cases[] = {
      {"https://music.youtube.com/playlist?list=PLab-c_1", "PLab-c_1"},
      {"https://music.youtube.com/watch?v=x&list=OLAK5uy_q&index=2", "OLAK5uy_q"},
      {"HTTP://music.youtube.com/playlist?list=PL1#top", "PL1"},
      {"https://music.youtube.com/playlist?list=PL1&list=PL2", "PL2"},
      {"https://music.youtube.com/playlist?list=", nullptr},
      {"https://music.youtube.com/playlist", nullptr},
      {"https://music.youtube.com/playlist?xlist=PL1", nullptr},
      {"https://music.youtube.com/playlist?list=PL%2F..%2Fx", nullptr},
      {"https://music.youtube.com/playlist?list=PL1;rm -rf ~", nullptr},
      {"https://music.youtube.com/playlist?list=PL\xC3\xA9", nullptr},
      {"https://music.youtube.com/playlist?list=PL1\n--exec=rm", nullptr},
      {"--exec=rm?list=PL1", nullptr},
      {"file:///etc/passwd?list=PL1", nullptr},
      {"https://music.youtube.com/playlist?list=" + std::string(129, 'A'), nullptr},
      {"https://music.youtube.com/" + std::string(2048, 'a') + "?list=PL1", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto recorded = recorded_playlist_of(c.address);
    ASSERT_EQ(recorded.has_value(), c.id != nullptr);
    if (!recorded) continue;
    EXPECT_EQ(recorded->id, c.id);
    EXPECT_EQ(recorded->address, c.address);
    EXPECT_EQ(playlist_of_comment(packed_playlist_comment(*recorded)), recorded);
  }
}

// An archive comment is only text: one that is damaged, oversized, or names an id or an address no run
// would have recorded is no record at all.
TEST(PackedPlaylist, AnyOtherCommentIsNoRecord) {
  const std::string address = "https://music.youtube.com/playlist?list=PL1";
  const std::string good = packed_playlist_comment({"PL1", address});
  ASSERT_TRUE(playlist_of_comment(good));
  struct Case {
    const char* what;
    std::string comment;
  };
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() - 3)},
      {"past its bound", good.substr(0, good.size() - 1) + std::string(max_playlist_comment_bytes, ' ') + "}"},
      {"an id of odd characters", R"({"playlist":"../../x","address":"https://music.youtube.com/playlist?list=../../x"})"},
      {"an id the address does not name", R"({"playlist":"PL2","address":")" + address + "\"}"},
      {"an address that is an option", R"({"playlist":"PL1","address":"--exec=rm?list=PL1"})"},
      {"an address with a line break", R"({"playlist":"PL1","address":"https://x/?list=PL1\n"})"},
      {"no address", R"({"playlist":"PL1"})"},
      {"a number for the id", R"({"playlist":1,"address":")" + address + "\"}"},
      {"a song's record", packed_song_comment({"id-a", "A", "A", std::nullopt})},
      {"not JSON", "made by hand"},
      {"nested past any depth", std::string(3000, '[')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(playlist_of_comment(c.comment));
  }
}

// A pack records the id YouTube's listing gave, with the address typed when that names the same id as this
// program reads it, and otherwise the playlist's own page, which can be asked for again with nothing typed.
TEST(PackedPlaylist, RecordsTheListedIdWithAnAddressThatAsksForIt) {
  struct Case {
    std::string typed;
    const char* id;       // as the listing gave it
    std::string address;  // recorded; empty: no record
  };
  const std::string page = "https://music.youtube.com/playlist?list=PL1";
  const Case cases[] = {
      {"https://music.youtube.com/playlist?list=PL1&si=x", "PL1", "https://music.youtube.com/playlist?list=PL1&si=x"},
      {"https://music.youtube.com/browse/VLPL1", "PL1", page},
      {"music.youtube.com/playlist?list=PL1", "PL1", page},
      {"https://music.youtube.com/playlist?list=PL1&si=caf\xC3\xA9", "PL1", page},
      {"https://music.youtube.com/playlist?list=PL1&list=PL2", "PL1", page},
      {"https://music.youtube.com/playlist?list=PL1&x=" + std::string(2048, 'a'), "PL1", page},
      {"https://music.youtube.com/playlist?list=PL2", "PL1", page},
      {"https://music.youtube.com/playlist?list=PL1", "", ""},
      {"https://music.youtube.com/playlist?list=PL1", "../PL1", ""},
      {"https://music.youtube.com/playlist?list=PL1", "PL1&list=PL2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.substr(0, 80) + " listed as " + c.id);
    const auto record = listed_playlist_record(c.typed, c.id);
    ASSERT_EQ(record.has_value(), !c.address.empty());
    if (!record) continue;
    EXPECT_EQ(record->id, c.id);
    EXPECT_EQ(record->address, c.address);
    // What is recorded is read back as it was written.
    EXPECT_EQ(playlist_of_comment(packed_playlist_comment(*record)), record);
  }
}

// A pack is the listed playlist's by its record's id alone; a pack without a record is by its songs: one
// of them listed, or none to lose.
TEST(PackedPlaylist, APackHoldsTheListedPlaylistByItsRecordOrItsSongs) {
  const PackedPlaylist mix{"PLmix", "https://music.youtube.com/playlist?list=PLmix"};
  struct Case {
    const char* what;
    PackSummary pack;
    ListedPlaylist listed;
    bool holds;
  };
  const Case cases[] = {
      {"the recorded id", {mix, 2, {"a", "b"}}, {"PLmix", {"c"}}, true},
      {"another id, the same songs", {mix, 2, {"a", "b"}}, {"PLother", {"a", "b"}}, false},
      {"a listing of no id", {mix, 2, {"a", "b"}}, {"", {"a"}}, false},
      {"no record, a song listed", {std::nullopt, 2, {"a", "b"}}, {"PLother", {"c", "b"}}, true},
      {"no record, no song listed", {std::nullopt, 2, {"a", "b"}}, {"PLother", {"c"}}, false},
      {"no record, songs without records", {std::nullopt, 2, {}}, {"PLother", {"a"}}, false},
      {"no record, no song", {std::nullopt, 0, {}}, {"PLother", {"c"}}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(holds_listed_playlist(c.pack, c.listed), c.holds) << c.what;
}

// The summary reads the archive's own comment and counts its songs; an archive made before playlists were
// recorded has none, and an archive without entries keeps its comment too.
TEST(PackSummary, ReadsThePlaylistAndCountsTheSongs) {
  TempDir temp;
  const PackedPlaylist playlist{"PL1", "https://music.youtube.com/playlist?list=PL1"};
  const std::vector<SongFixture> songs = {song_fixture({"id-a", "Song_A", "Song A", "Artist A"}, 1, true),
                                          song_fixture({"id-b", "Song_B", "Song B", std::nullopt}, 5, false)};
  const fs::path unrecorded = pack_archive(temp.path / "old", songs);
  const auto old = read_pack_summary(unrecorded);
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->playlist);
  EXPECT_EQ(old->songs, 2u);
  EXPECT_EQ(old->videos, (std::vector<std::string>{"id-a", "id-b"}));

  for (const bool with_songs : {true, false}) {
    SCOPED_TRACE(with_songs ? "with songs" : "without entries");
    PackContents pack;
    pack.archive = temp.path / (with_songs ? "songs" : "empty") / "Mix_Songcrate.zip";
    if (with_songs) {
      for (const char* name : {"A", "B", "C"})
        pack.entries.push_back({music_entry(song_audio_name(name)), EntrySource::bytes, {}, {}, "mp3", {}});
      pack.entries.push_back({music_entry(bass_track_name("A")), EntrySource::bytes, {}, {}, "bass", {}});
    }
    pack.comment = packed_playlist_comment(playlist);
    fs::create_directories(pack.archive.parent_path());
    ASSERT_TRUE(create_zip_archive(pack).ok);
    const auto summary = read_pack_summary(pack.archive);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->playlist, playlist);
    EXPECT_EQ(summary->songs, with_songs ? 3u : 0u);
  }

  write_file(temp.path / "not_a_zip", "text");
  std::string why;
  EXPECT_FALSE(read_pack_summary(temp.path / "not_a_zip", &why));
  EXPECT_EQ(why, "it is not a readable ZIP archive (Not a zip archive)");
  EXPECT_FALSE(read_pack_summary(temp.path / "missing.zip"));
}

// A ZIP comment holds 65,535 bytes: a title or artist of tens of kilobytes must neither fail the archive nor
// break the record; both come back cut to their first 1,000 code points.
TEST(EarlierPack, HugeTitlesAndArtistsComeBackCut) {
  const std::string note = "\xF0\x9F\x8E\xB5";  // 12 bytes once escaped
  std::string notes;
  for (int i = 0; i < 6000; ++i) notes += note;
  const std::string letters(70000, 'a');
  TempDir temp;
  // SponsorBlock's segments too, as many as a song is ever cut by, each with an id of that size.
  std::vector<CutSegment> cut;
  for (std::size_t i = 0; i < max_cut_segments; ++i) cut.push_back({i * 10.0, i * 10.0 + 5, notes});
  const std::vector<SongFixture> songs = {
      song_fixture({"id-a", "Song_A", notes, letters, false, 200, cut, notes,
                    SongLevel{std::nullopt, std::nullopt, 0, "not measured: " + notes}},
                   1, false),
      song_fixture({"id-b", "Song_B", letters, notes}, 11, false),
  };
  const fs::path archive = pack_archive(temp.path / "mods", songs);

  std::string error;
  const auto pack = read_earlier_pack(archive, &error);
  ASSERT_TRUE(pack) << error;
  ASSERT_EQ(pack->songs.size(), 2u);
  for (const PackedSong& read : pack->songs) {
    const PackedSong& written = read.id == "id-a" ? songs[0].record : songs[1].record;
    SCOPED_TRACE(read.id);
    EXPECT_EQ(read.title, first_code_points(written.title, 1000));
    EXPECT_EQ(read.artist, first_code_points(*written.artist, 1000));
    ASSERT_EQ(read.cut.size(), written.cut.size());
    for (const CutSegment& segment : read.cut) EXPECT_EQ(segment.uuid, first_code_points(notes, 80));
    EXPECT_EQ(read.cut_refused, first_code_points(written.cut_refused, 200));
    if (written.level) {
      ASSERT_TRUE(read.level);
      EXPECT_EQ(read.level->unlevelled, first_code_points(written.level->unlevelled, 200));
    }
  }
}

// Records written by the archive come back, and each song reads back whole without being unpacked, its
// duration from its record where it has one (else from the MP3, which noise is not), its cover with it.
TEST(EarlierPack, SongsComeBackChecked) {
  TempDir temp;
  const std::vector<SongFixture> songs = {
      song_fixture({"id-a", "Song_A", "Song A", "Artist A", false, 215, {{0, 12.5, "u1"}, {200.25, 215, "u2"}}, {},
                    SongLevel{-28.4, -3.1, 1.8, ""}},
                   1, true),
      song_fixture({"id-b", "Cafe_B", "Caf\xC3\xA9 \"Q\" \\ \xF0\x9F\x8E\xB5", std::nullopt, false, std::nullopt, {},
                    "the cut would take more than half of the song"},
                   11, false),
      song_fixture({"id-c", "Song_C", "Song C", std::nullopt, false, std::nullopt, {}, {},
                    SongLevel{-70, std::nullopt, 0, "silent"}},
                   21, false),
  };
  const fs::path archive = pack_archive(temp.path / "mods", songs);

  std::string error;
  const auto pack = read_earlier_pack(archive, &error);

  ASSERT_TRUE(pack) << error;
  std::vector<PackedSong> expected;
  for (const auto& s : songs) {
    expected.push_back(s.record);
    expected.back().has_cover = !s.cover.empty();
  }
  std::vector<PackedSong> read = pack->songs;
  std::sort(read.begin(), read.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  ASSERT_EQ(read, expected);

  const fs::path scratch = temp.path / "scratch";
  fs::create_directories(scratch);
  const CheckedSong recorded = check_packed_song(*pack, read[0], scratch);
  ASSERT_TRUE(recorded.ok) << recorded.error;
  EXPECT_EQ(recorded.cover, songs[0].cover);
  EXPECT_EQ(recorded.mp3.seconds, 215);
  const CheckedSong unrecorded = check_packed_song(*pack, read[1], scratch);
  ASSERT_TRUE(unrecorded.ok) << unrecorded.error;
  EXPECT_FALSE(unrecorded.cover.has_value());
  EXPECT_FALSE(unrecorded.mp3.is_mp3);
  EXPECT_EQ(unrecorded.mp3.seconds, 180);
  EXPECT_EQ(names_in(scratch), std::vector<std::string>{});  // the MP3's copy is gone again

  EXPECT_EQ(read_packed_entry(*pack, packed_cover_entry(read[0]), max_kept_cover_bytes, &error), songs[0].cover);
  EXPECT_FALSE(read_packed_entry(*pack, packed_cover_entry(read[0]), 100, &error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
}

TEST(EarlierPackRead, NothingWithTheReasonForAnArchiveItCannotUse) {
  TempDir temp;
  const std::vector<SongFixture> songs = {song_fixture({"id-a", "Song_A", "Song A", "Artist A"}, 1, true)};
  const std::string recorded = read_file(pack_archive(temp.path / "recorded", songs));
  const std::string unrecorded = read_file(pack_archive(temp.path / "unrecorded", songs, false));
  struct Case {
    const char* what;
    std::string bytes;
    const char* reason;
  };
  const Case cases[] = {
      {"made without records", unrecorded, "no record"},
      {"not a ZIP", noise(5000, 3), "not a readable ZIP"},
      {"cut short", recorded.substr(0, recorded.size() / 2), "not a readable ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = temp.path / "Earlier_Songcrate.zip";
    write_file(archive, c.bytes);
    std::string error;
    EXPECT_FALSE(read_earlier_pack(archive, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// A record is taken only from a song's own MP3 entry, and only when it names an id and a title: an archive
// made elsewhere must not reach outside the folders a song is written to.
TEST(EarlierPackRead, PassesOverRecordsItCannotTrust) {
  const std::string other = packed_song_comment({"id-x", "", "X", std::nullopt});
  struct Case {
    const char* what;
    std::string entry;
    std::string comment;
  };
  const Case cases[] = {
      {"a parent folder", music_entry("../x.mp3"), other},
      {"a subfolder", music_entry("sub/x.mp3"), other},
      {"a backslash", music_entry("sub\\x.mp3"), other},
      {"a name of dots", music_entry("...mp3"), other},
      {"a bass track", music_entry(bass_track_name("X")), other},
      {"an amplitude file", music_entry(amplitude_name("X")), other},
      {"beside the music folder", std::string(music_folder_in_pack) + "_" + song_audio_name("X"), other},
      {"no id", music_entry(song_audio_name("X")), R"({"title":"X","artist":null})"},
      {"an empty id", music_entry(song_audio_name("X")), R"({"id":"","title":"X","artist":null})"},
      {"no title", music_entry(song_audio_name("X")), R"({"id":"id-x","artist":null})"},
      {"not JSON", music_entry(song_audio_name("X")), "made by hand"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const fs::path archive = temp.path / "Mix_Songcrate.zip";
    write_zip(archive, {{music_entry(song_audio_name("Good")), "mp3",
                         packed_song_comment({"id-good", "", "Good", std::nullopt})},
                        {c.entry, "x", c.comment}});
    std::string error;
    const auto pack = read_earlier_pack(archive, &error);
    ASSERT_TRUE(pack) << error;
    std::vector<std::string> ids;
    for (const auto& song : pack->songs) ids.push_back(song.id);
    EXPECT_EQ(ids, std::vector<std::string>{"id-good"});
  }
}

// A song whose MP3, bass track or amplitude file is missing, damaged or larger than such a file can be is
// not kept, and the reason names the entry.
TEST(EarlierPackCheck, RefusesAMissingDamagedOrOversizedPart) {
  struct Case {
    const char* what;
    std::string SongFixture::*part;
    enum { missing, damaged, oversized } fault;
    std::string (*entry)(std::string_view song);
    const char* reason;
  };
  const Case cases[] = {
      {"damaged MP3", &SongFixture::mp3, Case::damaged, song_audio_name, "damaged"},
      {"missing bass track", &SongFixture::bass, Case::missing, bass_track_name, "missing"},
      {"damaged amplitude file", &SongFixture::amplitude, Case::damaged, amplitude_name, "damaged"},
      {"amplitude file past its bound", &SongFixture::amplitude, Case::oversized, amplitude_name, "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    SongFixture song = song_fixture({"id-a", "Song_A", "Song A", "Artist A", false, 100}, 1, true);
    if (c.fault == Case::missing) (song.*c.part).clear();
    // Zeros deflate to almost nothing: what a crafted archive would hold.
    if (c.fault == Case::oversized) song.*c.part = std::string(max_kept_amplitude_bytes + 1, '\0');
    const fs::path archive = pack_archive(temp.path / "mods", {song});
    if (c.fault == Case::damaged) damage(archive, song.*c.part);
    std::string error;
    const auto pack = read_earlier_pack(archive, &error);
    ASSERT_TRUE(pack) << error;
    ASSERT_EQ(pack->songs.size(), 1u);

    const CheckedSong checked = check_packed_song(*pack, pack->songs[0], temp.path);

    EXPECT_FALSE(checked.ok);
    EXPECT_NE(checked.error.find(c.entry("Song_A")), std::string::npos) << checked.error;
    EXPECT_NE(checked.error.find(c.reason), std::string::npos) << checked.error;
  }
}

// A cover is kept only as a new one would be: read back intact, an image, and not too large.
TEST(EarlierPackCheck, ACoverThatFailsLeavesTheSongKeptWithoutIt) {
  struct Case {
    const char* what;
    std::string cover;
    bool damage;
  };
  const Case cases[] = {
      {"damaged", test::tagged_png(noise(20000, 5)), true},
      {"not an image", noise(20000, 6), false},
      {"declaring too many pixels", test::png_declaring(5000, 10), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    SongFixture song = song_fixture({"id-a", "Song_A", "Song A", "Artist A", false, 100}, 1, true);
    song.cover = c.cover;
    const fs::path archive = pack_archive(temp.path / "mods", {song});
    if (c.damage) damage(archive, noise(20000, 5));
    std::string error;
    const auto pack = read_earlier_pack(archive, &error);
    ASSERT_TRUE(pack) << error;
    ASSERT_TRUE(pack->songs.at(0).has_cover);

    const CheckedSong checked = check_packed_song(*pack, pack->songs[0], temp.path);

    EXPECT_TRUE(checked.ok) << checked.error;
    EXPECT_FALSE(checked.cover.has_value());
  }
}

}  // namespace
}  // namespace songcrate

#include "pack/archive.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/file_tree.h"
#include "platform/process.h"
#include "support/captured_output.h"
#include "support/environment.h"
#include "support/files.h"
#include "support/test_parent.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Lists every entry of a ZIP file as JSON, taking the flags and the extra field of the local header from
// the raw bytes, since zipfile itself only exposes the central directory's.
constexpr const char* zip_lister = R"PY(
import json, struct, sys, zipfile
path = sys.argv[1]
raw = open(path, 'rb').read()
out = []
with zipfile.ZipFile(path) as z:
    for info in z.infolist():
        off = info.header_offset
        sig, _, local_flags, _, _, _, _, _, _, name_len, extra_len = struct.unpack('<IHHHHHIIIHH', raw[off:off + 30])
        assert sig == 0x04034b50
        start = off + 30 + name_len + extra_len
        out.append({'name': info.filename, 'flags': info.flag_bits, 'local_flags': local_flags,
                    'crc': info.CRC, 'raw': raw[start:start + info.compress_size].hex(),
                    'local_extra': extra_len, 'central_extra': len(info.extra),
                    'method': info.compress_type, 'date_time': list(info.date_time),
                    'data': z.read(info).hex(), 'comment': info.comment.hex()})
print(json.dumps(out))
)PY";


// Standard output of a program run with these arguments, or nothing when it did not exit with status 0.
std::optional<std::string> program_output(const std::string& program, const std::vector<std::string>& args) {
  auto run = run_process(program, args);
  if (!run.succeeded()) return std::nullopt;
  return run.out;
}

nlohmann::json list_zip(const fs::path& zip, const fs::path& scratch) {
  const fs::path script = scratch / "list_zip.py";
  write_file(script, zip_lister);
  const auto out = program_output("python3", {script.string(), zip.string()});
  if (!out) return nullptr;
  return nlohmann::json::parse(*out);
}

std::string hex(const std::string& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 15];
  }
  return text;
}

// Sets the process's time zone for the test's lifetime (children inherit it), so that local time and UTC
// differ whatever zone the machine is in.
struct ZoneOverride {
  std::optional<test::EnvironmentOverride> zone;
  explicit ZoneOverride(const std::string& name) {
    zone.emplace(test::EnvironmentValues{{"TZ", name}});
    tzset();
  }
  ~ZoneOverride() {
    zone.reset();  // the earlier zone must be back before the C library reads it again
    tzset();
  }
};

std::vector<int> local_date_time(std::time_t time) {
  std::tm parts{};
  localtime_r(&time, &parts);
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec};
}

// The pack of every file below `base` (links left out), in walk order, as `archive`, with the comments of
// the entries `comments` names.
PackContents folder_pack(const fs::path& base, const fs::path& archive,
                         const std::map<std::string, std::string>& comments = {}) {
  PackContents pack;
  pack.archive = archive;
  for (const fs::path& file : files_below(base).value_or(std::vector<fs::path>{})) {
    const std::string name = path_utf8(file.generic_string());
    const auto comment = comments.find(name);
    pack.entries.push_back(
        {name, EntrySource::file, base / file, {}, {}, comment == comments.end() ? std::string() : comment->second});
  }
  return pack;
}

// Bytes that deflate cannot shrink, as in an MP3.
std::string noise(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (auto& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

TEST(CreateZipArchive, ArchivesEveryFileUnderItsRelativeName) {
  ZoneOverride zone("XST-05:45");
  TempDir temp;
  const fs::path mods = temp.path / "mods";
  const fs::path base = mods / "Mix_Songcrate";
  struct File {
    std::string name;
    std::string content;
    std::time_t modified;  // even seconds: DOS times count in steps of two
  };
  const std::vector<File> files = {
      {"art/sound/music/Song.mp3", noise(70000), 1625405136},
      {"art/sound/music/Caf\xC3\xA9_\xE2\x99\xAA.mp3", noise(3000), 1700000000},
      {"art/sound/music/Song_data.json", R"({"rate":20,"amplitudes":[0.5,0.25]})", 1577836800},
      {"vehicles/common/lua/songs/mix_playlist.lua", "local songs = {}\n", 1600000000},
      {"vehicles/metadata.json", "[]", 1650000000},
      {"ui/\xD0\x9C\xD0\xB8\xD0\xBA\xD1\x81/cover.png", "PNG", 1690000000},
  };
  for (const auto& f : files) {
    const fs::path path = base / utf8_path(f.name);
    write_file(path, f.content);
    fs::last_write_time(path, std::chrono::file_clock::from_sys(std::chrono::system_clock::from_time_t(f.modified)));
  }
  fs::create_directories(base / "ui" / "empty");

  std::vector<std::string> walk_order;
  for (const auto& entry : fs::recursive_directory_iterator(base))
    if (entry.is_regular_file()) walk_order.push_back(entry.path().lexically_relative(base).generic_string());

  const ZipArchive made = create_zip_archive(folder_pack(base, mods / "Mix_Songcrate.zip"));
  ASSERT_TRUE(made.ok) << made.error;
  const fs::path archive = made.path;

  ASSERT_EQ(archive, mods / "Mix_Songcrate.zip");
  EXPECT_TRUE(program_output("unzip", {"-tq", archive.string()}));

  const nlohmann::json entries = list_zip(archive, temp.path);
  ASSERT_TRUE(entries.is_array());
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e["name"]);
  EXPECT_EQ(names, walk_order);  // the pack's own order

  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    auto e = std::find_if(entries.begin(), entries.end(), [&](const auto& x) { return x["name"] == f.name; });
    ASSERT_NE(e, entries.end());
    const bool ascii = std::all_of(f.name.begin(), f.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const int utf8_flag = ascii ? 0 : 0x800;
    EXPECT_EQ((*e)["flags"].get<int>() & 0x800, utf8_flag);
    EXPECT_EQ((*e)["local_flags"].get<int>() & 0x800, utf8_flag);
    EXPECT_EQ((*e)["local_extra"], 0);  // no 64-bit sizes, no name copy in an extra field
    EXPECT_EQ((*e)["central_extra"], 0);
    EXPECT_EQ((*e)["method"], 8);
    EXPECT_EQ((*e)["date_time"].get<std::vector<int>>(), local_date_time(f.modified));
    EXPECT_EQ((*e)["data"], hex(f.content));
  }
}

// An earlier archive under the final name is replaced, by one without entries (libzip writes nothing for
// that, so the bare end record is written) as by one with some.
TEST(CreateZipArchive, ReplacesAnEarlierArchive) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
  };
  const Case cases[] = {{"empty folders", {}}, {"a file", {"vehicles/metadata.json"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const fs::path mods = temp.path / "mods";
    const fs::path base = mods / "Mix_Songcrate";
    for (const char* folder : {"art/sound/music", "vehicles/common/lua/songs", "ui/modules/apps/covers"})
      fs::create_directories(base / folder);
    for (const auto& file : c.files) write_file(base / file, "[]");
    write_file(mods / "Mix_Songcrate.zip", std::string(100000, 'x'));

    const ZipArchive made = create_zip_archive(folder_pack(base, mods / "Mix_Songcrate.zip"));
    ASSERT_TRUE(made.ok) << made.error;
    const fs::path archive = made.path;

    ASSERT_EQ(archive, mods / "Mix_Songcrate.zip");
    const nlohmann::json entries = list_zip(archive, temp.path);
    ASSERT_TRUE(entries.is_array());
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e["name"]);
    EXPECT_EQ(names, c.files);
    if (c.files.empty()) {
      EXPECT_EQ(read_file(archive), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    }
  }
}

// Whatever goes wrong, the mods folder ends as it began: no partial archive, no temporary file, and the
// earlier archive of that name untouched; the error says what failed and the system's reason.
TEST(CreateZipArchive, FailureLeavesTheModsFolderAsItWas) {
  struct Case {
    const char* what;
    bool earlier_is_folder;  // a folder in the archive's place makes the final rename fail
    void (*prepare)(const fs::path& base);
    std::string (*error)(const fs::path& mods);
  };
  const Case cases[] = {
      {"a file of the pack missing", false, [](const fs::path& base) { fs::remove(base / "vehicles" / "metadata.json"); },
       [](const fs::path&) {
         return "cannot add vehicles/metadata.json: " +
                std::make_error_code(std::errc::no_such_file_or_directory).message();
       }},
      {"folder in the archive's place", true, [](const fs::path&) {},
       [](const fs::path& mods) {
         return "cannot put the archive at " + path_utf8(mods / "Mix_Songcrate.zip") + ": " +
                std::make_error_code(std::errc::is_a_directory).message();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const fs::path mods = temp.path / "mods";
    const fs::path base = mods / "Mix_Songcrate";
    write_file(base / "vehicles" / "metadata.json", "[]");
    const PackContents pack = folder_pack(base, mods / "Mix_Songcrate.zip");
    const fs::path earlier = c.earlier_is_folder ? mods / "Mix_Songcrate.zip" / "inside.txt" : mods / "Mix_Songcrate.zip";
    write_file(earlier, "earlier archive");
    c.prepare(base);
    const std::vector<std::string> before = test::names_in(mods);

    ZipArchive archive;
    const std::string output = test::captured_output([&] { archive = create_zip_archive(pack); }).out;

    EXPECT_FALSE(archive.ok);
    EXPECT_EQ(archive.error, c.error(mods));
    EXPECT_EQ(output, "");  // the driver says what came of it
    EXPECT_EQ(test::names_in(mods), before);
    EXPECT_EQ(read_file(earlier), "earlier archive");
  }
}

// «name»_Songcrate.zip with a name of 240 characters is 254 long: the temporary archive beside it must be
// shorter than that, libzip's own suffix included.
TEST(CreateZipArchive, ALongPackNameGetsItsArchive) {
  TempDir temp;
  const std::string name(240, 'n');
  const fs::path mods = temp.path / "mods";
  const fs::path base = mods / (name + "_Songcrate");
  write_file(base / "vehicles" / "metadata.json", "[]");

  const ZipArchive made = create_zip_archive(folder_pack(base, mods / (name + "_Songcrate.zip")));
  ASSERT_TRUE(made.ok) << made.error;
  const fs::path archive = made.path;

  ASSERT_EQ(archive, mods / (name + "_Songcrate.zip"));
  EXPECT_EQ(list_zip(archive, temp.path).size(), 1u);
  EXPECT_EQ(test::names_in(mods), (std::vector<std::string>{name + "_Songcrate", name + "_Songcrate.zip"}));
}

// An entry with a comment carries it (UTF-8 kept as it is) and no extra field; the others carry none, and a
// comment too long for its field fails the archive.
TEST(CreateZipArchive, GivesEntriesTheirComments) {
  TempDir temp;
  const fs::path mods = temp.path / "mods";
  const fs::path base = mods / "Mix_Songcrate";
  for (const char* name : {"art/sound/music/Song.mp3", "art/sound/music/Caf\xC3\xA9.mp3", "vehicles/metadata.json"})
    write_file(base / utf8_path(name), noise(3000));
  const std::map<std::string, std::string> comments = {
      {"art/sound/music/Song.mp3", R"({"id":"a","title":"Song","artist":null})"},
      {"art/sound/music/Caf\xC3\xA9.mp3", "caf\xC3\xA9"},
  };

  const ZipArchive made = create_zip_archive(folder_pack(base, mods / "Mix_Songcrate.zip", comments));
  ASSERT_TRUE(made.ok) << made.error;
  const fs::path archive = made.path;

  ASSERT_EQ(archive, mods / "Mix_Songcrate.zip");
  EXPECT_TRUE(program_output("unzip", {"-tq", archive.string()}));
  const nlohmann::json entries = list_zip(archive, temp.path);
  ASSERT_TRUE(entries.is_array());
  EXPECT_EQ(entries.size(), 3u);
  for (const auto& e : entries) {
    const std::string name = e["name"];
    SCOPED_TRACE(name);
    const auto comment = comments.find(name);
    EXPECT_EQ(e["comment"], comment == comments.end() ? "" : hex(comment->second));
    EXPECT_EQ(e["local_extra"], 0);
    EXPECT_EQ(e["central_extra"], 0);
  }

  const std::string written = read_file(archive);
  const ZipArchive refused = create_zip_archive(
      folder_pack(base, mods / "Mix_Songcrate.zip", {{"vehicles/metadata.json", std::string(65536, 'x')}}));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "the comment of vehicles/metadata.json is longer than 65535 bytes");
  EXPECT_EQ(read_file(archive), written);
}

// Adds "stored.txt", 4000 bytes kept stored, to the archive, as another program might have left one; false
// when libzip refuses.
bool add_stored_entry(const fs::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), 0, &code);
  if (archive == nullptr) return false;
  static const std::string stored(4000, 's');
  zip_source_t* source = zip_source_buffer(archive, stored.data(), stored.size(), 0);
  const zip_int64_t index = zip_file_add(archive, "stored.txt", source, 0);
  if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0) != 0) {
    zip_discard(archive);
    return false;
  }
  return zip_close(archive) == 0;
}

// Entries of the earlier archive go into the new one under their new names with the very bytes and CRC they
// had, a stored one deflated; entries from memory are deflated like files. The earlier archive may be the
// one being replaced.
TEST(CreateZipArchive, CopiesEarlierEntriesCompressedAsTheyAre) {
  TempDir temp;
  const fs::path mods = temp.path / "mods";
  const fs::path base = temp.path / "earlier";
  write_file(base / "art/sound/music/Old.mp3", noise(300000));
  write_file(base / "art/sound/music/Old_data.json", std::string(5000, '7'));
  fs::create_directories(mods);
  ASSERT_TRUE(create_zip_archive(folder_pack(base, mods / "Mix_Songcrate.zip")).ok);
  // A stored entry, as another program might have left.
  ASSERT_TRUE(add_stored_entry(mods / "Mix_Songcrate.zip"));
  const nlohmann::json before = list_zip(mods / "Mix_Songcrate.zip", temp.path);
  ASSERT_EQ(before.size(), 3u);

  // A song's part, made the way the pipeline makes one.
  PackContents part;
  part.archive = temp.path / "part.zip";
  part.entries = {{"art/sound/music/Part_bass.mp3", EntrySource::bytes, {}, {}, std::string(5000, 'b'), {}}};
  ASSERT_TRUE(create_zip_archive(part).ok);
  const nlohmann::json part_entries = list_zip(part.archive, temp.path);

  const fs::path earlier = mods / "Mix_Songcrate.zip";
  PackContents pack;
  pack.archive = earlier;
  pack.entries = {
      {"art/sound/music/New.mp3", EntrySource::archive_entry, {}, "art/sound/music/Old.mp3", {}, "record", earlier},
      {"art/sound/music/New_data.json", EntrySource::archive_entry, {}, "art/sound/music/Old_data.json", {}, {}, earlier},
      {"art/sound/music/Part_bass.mp3", EntrySource::archive_entry, {}, "art/sound/music/Part_bass.mp3", {}, {}, part.archive},
      {"notes.txt", EntrySource::archive_entry, {}, "stored.txt", {}, {}, earlier},
      {"vehicles/common/lua/songs/mix_playlist.lua", EntrySource::bytes, {}, {}, std::string(3000, 'l'), {}},
  };
  const ZipArchive made = create_zip_archive(pack);
  ASSERT_TRUE(made.ok) << made.error;
  EXPECT_TRUE(program_output("unzip", {"-tq", made.path.string()}));

  const nlohmann::json after = list_zip(made.path, temp.path);
  ASSERT_EQ(after.size(), 5u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(after[i]["name"].get<std::string>());
    const nlohmann::json& source = i < 2 ? before[i] : part_entries[0];
    EXPECT_EQ(after[i]["crc"], source["crc"]);
    EXPECT_EQ(after[i]["raw"], source["raw"]);
    EXPECT_EQ(after[i]["method"], 8);
  }
  EXPECT_EQ(after[0]["comment"], hex("record"));
  EXPECT_EQ(after[3]["method"], 8);
  EXPECT_EQ(after[3]["data"], hex(std::string(4000, 's')));
  EXPECT_EQ(after[4]["method"], 8);
  EXPECT_EQ(after[4]["data"], hex(std::string(3000, 'l')));

  // An entry its archive lacks fails the archive and leaves the earlier one as it was.
  const std::string written = read_file(made.path);
  pack.entries = {{"a.mp3", EntrySource::archive_entry, {}, "gone.mp3", {}, {}, earlier}};
  const ZipArchive failed = create_zip_archive(pack);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, "cannot add a.mp3: gone.mp3 is missing from Mix_Songcrate.zip");
  EXPECT_EQ(read_file(made.path), written);
}

// The process's own limit of open files lowered for a scope, and put back after.
struct LoweredFileLimit {
  rlimit before{};
  explicit LoweredFileLimit(rlim_t files) {
    ::getrlimit(RLIMIT_NOFILE, &before);
    rlimit lowered = before;
    lowered.rlim_cur = files;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~LoweredFileLimit() { ::setrlimit(RLIMIT_NOFILE, &before); }
};

// A first run of a long playlist joins more song parts than the process may hold open files: the archive
// still holds every entry of every part in order, copied compressed with its comment, and nothing else is
// left beside it; spent, the parts are gone too, each run of them spent by the run that takes it.
TEST(CreateZipArchive, JoinsMorePartsThanFilesMayBeOpen) {
  for (const bool spent : {false, true}) {
    SCOPED_TRACE(spent ? "parts spent" : "parts kept");
    TempDir temp;
    const fs::path mods = temp.path / "mods";
    fs::create_directories(mods);
    constexpr int part_count = 150;
    PackContents pack;
    pack.archive = mods / "Mix_Songcrate.zip";
    std::vector<std::string> contents;
    for (int i = 0; i < part_count; ++i) {
      const std::string song = "art/sound/music/Song" + std::to_string(i);
      PackContents part;
      part.archive = temp.path / "parts" / (std::to_string(i) + ".zip");
      fs::create_directories(part.archive.parent_path());
      part.entries = {{song + ".mp3", EntrySource::bytes, {}, {}, noise(2000) + std::to_string(i), "record " + std::to_string(i)},
                      {song + "_data.json", EntrySource::bytes, {}, {}, std::string(500, 'd'), {}}};
      ASSERT_TRUE(create_zip_archive(part).ok);
      for (const PackEntry& entry : part.entries) {
        pack.entries.push_back({entry.name, EntrySource::archive_entry, {}, entry.name, {}, entry.comment, part.archive});
        contents.push_back(entry.bytes);
      }
      if (spent) pack.spent.push_back(part.archive);
    }
    pack.entries.push_back({"vehicles/common/lua/songs/mix_playlist.lua", EntrySource::bytes, {}, {}, "return true", {}});

    ZipArchive made;
    {
      const LoweredFileLimit limit(64);
      made = create_zip_archive(pack);
    }
    ASSERT_TRUE(made.ok) << made.error;
    EXPECT_TRUE(program_output("unzip", {"-tq", made.path.string()}));
    EXPECT_EQ(test::names_in(mods), std::vector<std::string>{"Mix_Songcrate.zip"});
    EXPECT_EQ(test::names_in(temp.path / "parts").size(), spent ? 0u : static_cast<std::size_t>(part_count));
    const nlohmann::json entries = list_zip(made.path, temp.path);
    ASSERT_EQ(entries.size(), pack.entries.size());
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
      SCOPED_TRACE(pack.entries[i].name);
      EXPECT_EQ(entries[i]["name"], pack.entries[i].name);
      EXPECT_EQ(entries[i]["comment"], hex(pack.entries[i].comment));
      EXPECT_EQ(entries[i]["data"], hex(contents[i]));
    }
    EXPECT_EQ(entries.back()["data"], hex("return true"));
  }
}

// A spent part goes as soon as the last entry taken from it is copied, even when the pack takes its entries
// apart, and its entries go across as any other archive's do: the archive is the very same, byte for byte,
// as the one written from the same parts kept, down to a stored entry deflated and an empty one. The earlier
// archive, never spent, stays.
TEST(CreateZipArchive, ASpentPartGoesOnceCopiedAndCopiesAsAnyOther) {
  TempDir temp;
  const fs::path earlier = temp.path / "earlier.zip";
  PackContents old;
  old.archive = earlier;
  old.entries = {{"art/sound/music/Old.mp3", EntrySource::bytes, {}, {}, noise(30000), "old record"}};
  ASSERT_TRUE(create_zip_archive(old).ok);
  PackContents first;
  first.archive = temp.path / "kept" / "1.zip";
  fs::create_directories(first.archive.parent_path());
  first.entries = {{"art/sound/music/A.mp3", EntrySource::bytes, {}, {}, noise(200000), "record a"},
                   {"art/sound/music/A_bass.mp3", EntrySource::bytes, {}, {}, noise(50000), {}},
                   {"art/sound/music/A_data.json", EntrySource::bytes, {}, {}, std::string(9000, '4'), {}}};
  ASSERT_TRUE(create_zip_archive(first).ok);
  PackContents second;
  second.archive = temp.path / "kept" / "2.zip";
  second.entries = {{"art/sound/music/B.mp3", EntrySource::bytes, {}, {}, noise(100000), "record b"},
                    {"art/sound/music/B_data.json", EntrySource::bytes, {}, {}, {}, {}}};
  ASSERT_TRUE(create_zip_archive(second).ok);
  ASSERT_TRUE(add_stored_entry(second.archive));
  fs::copy(temp.path / "kept", temp.path / "spent");

  // The pack from the parts in `folder`, the first part's entries taken apart.
  const auto pack_from = [&](const std::string& folder, bool spent) {
    const fs::path one = temp.path / folder / "1.zip";
    const fs::path two = temp.path / folder / "2.zip";
    PackContents pack;
    pack.archive = temp.path / (folder + ".zip");
    pack.entries = {
        {"art/sound/music/A.mp3", EntrySource::archive_entry, {}, "art/sound/music/A.mp3", {}, "record a", one},
        {"art/sound/music/A_bass.mp3", EntrySource::archive_entry, {}, "art/sound/music/A_bass.mp3", {}, {}, one},
        {"art/sound/music/Old.mp3", EntrySource::archive_entry, {}, "art/sound/music/Old.mp3", {}, "old record", earlier},
        {"art/sound/music/B.mp3", EntrySource::archive_entry, {}, "art/sound/music/B.mp3", {}, "record b", two},
        {"art/sound/music/B_data.json", EntrySource::archive_entry, {}, "art/sound/music/B_data.json", {}, {}, two},
        {"notes.txt", EntrySource::archive_entry, {}, "stored.txt", {}, {}, two},
        {"art/sound/music/A_data.json", EntrySource::archive_entry, {}, "art/sound/music/A_data.json", {}, {}, one},
    };
    if (spent) pack.spent = {one, two};
    return pack;
  };
  const ZipArchive kept = create_zip_archive(pack_from("kept", false));
  ASSERT_TRUE(kept.ok) << kept.error;
  const ZipArchive spent = create_zip_archive(pack_from("spent", true));
  ASSERT_TRUE(spent.ok) << spent.error;

  EXPECT_TRUE(program_output("unzip", {"-tq", spent.path.string()}));
  EXPECT_TRUE(read_file(spent.path) == read_file(kept.path));
  EXPECT_EQ(list_zip(spent.path, temp.path)[5]["data"], hex(std::string(4000, 's')));
  EXPECT_EQ(test::names_in(temp.path / "spent"), std::vector<std::string>{});
  EXPECT_EQ(test::names_in(temp.path / "kept"), (std::vector<std::string>{"1.zip", "2.zip"}));
  EXPECT_TRUE(fs::is_regular_file(earlier));
}

// A first run's songs joined on a disk of its own, a tmpfs as big as `room` (in KiB) in a mount namespace
// of the child's own: the disk is first given what `seed` holds, then the parts in its "parts" folder are
// joined into its "Mix_Songcrate.zip", spent, and what the disk then holds is copied to `after`, the write's
// failure into `after`/error.txt. The child's exit status: 0 when the archive was written.
std::optional<int> join_on_small_disk(const fs::path& seed, std::uintmax_t room, const fs::path& after) {
  const fs::path disk = after.parent_path() / "disk";
  fs::create_directories(disk);
  fs::create_directories(after);
  const fs::path parent = fs::path(SONGCRATE_EXE).parent_path() / "songcrate_test_parent";
  const std::string script =
      "mount -t tmpfs -o size=\"$1\"k tmpfs \"$2\" && cp -R \"$3\"/. \"$2\"/ || exit 9\n"
      "\"$4\" join \"$5\"/pid \"$2\"/Mix_Songcrate.zip \"$2\"/parts/*.zip 2>\"$5\"/error.txt\n"
      "status=$?\n"
      "cp -R \"$2\"/. \"$5\"/ && exit $status\n";
  return run_process("unshare", {"-Urm", "sh", "-c", script, "sh", std::to_string(room), disk.string(), seed.string(),
                                 parent.string(), after.string()})
      .exit_code;
}

// Joining the parts of a first run needs room for the pack and one song more, not twice the pack: each part
// goes as soon as it is copied. Where even that room is missing, the write fails with the disk's reason and
// leaves the earlier archive as it was, with no half archive beside it.
TEST(CreateZipArchive, JoinsPartsWithRoomForThePackAndOneSongMore) {
  if (!program_output("unshare", {"-Urm", "true"})) GTEST_SKIP() << "no mount namespace of the test's own here";
  constexpr std::uintmax_t page = 4;  // KiB
  struct Case {
    const char* what;
    std::uintmax_t room_beyond_parts;  // KiB
    bool written;
  };
  const std::vector<Case> cases = {
      {"room for two songs more", 2 * 420 + 4 * page, true},
      {"room for half a song more", 210, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir temp;
    const fs::path seed = temp.path / "seed";
    std::uintmax_t room = c.room_beyond_parts;
    std::vector<std::pair<std::string, std::string>> entries;
    // Eight songs' parts of about 420 KiB each.
    for (int i = 1; i <= 8; ++i) {
      const std::string song = "art/sound/music/Song" + std::to_string(i);
      PackContents part;
      part.archive = seed / "parts" / (std::to_string(i) + ".zip");
      fs::create_directories(part.archive.parent_path());
      part.entries = {{song + ".mp3", EntrySource::bytes, {}, {}, noise(300000) + std::to_string(i), {}},
                      {song + "_bass.mp3", EntrySource::bytes, {}, {}, noise(120000), {}},
                      {song + "_data.json", EntrySource::bytes, {}, {}, std::string(5000, '0'), {}}};
      ASSERT_TRUE(create_zip_archive(part).ok);
      for (const PackEntry& entry : part.entries) entries.emplace_back(entry.name, entry.bytes);
      room += (fs::file_size(part.archive) / 1024 / page + 1) * page;
    }
    PackContents earlier;
    earlier.archive = seed / "Mix_Songcrate.zip";
    earlier.entries = {{"art/sound/music/Old.mp3", EntrySource::bytes, {}, {}, noise(20000), {}}};
    ASSERT_TRUE(create_zip_archive(earlier).ok);
    room += (fs::file_size(earlier.archive) / 1024 / page + 1) * page;

    const fs::path after = temp.path / "after";
    const std::optional<int> status = join_on_small_disk(seed, room, after);
    ASSERT_TRUE(status.has_value());
    ASSERT_NE(*status, 9) << "the small disk could not be made";
    EXPECT_EQ(*status == 0, c.written) << "status " << *status << ": " << read_file(after / "error.txt");
    EXPECT_EQ(test::names_in(after / "parts").empty(), c.written);
    std::vector<std::string> left = test::names_in(after);
    std::erase(left, "error.txt");
    std::erase(left, "pid");
    EXPECT_EQ(left, (std::vector<std::string>{"Mix_Songcrate.zip", "parts"}));
    if (!c.written) {
      EXPECT_NE(read_file(after / "error.txt").find("No space left on device"), std::string::npos)
          << read_file(after / "error.txt");
      EXPECT_TRUE(read_file(after / "Mix_Songcrate.zip") == read_file(seed / "Mix_Songcrate.zip"));
      continue;
    }
    EXPECT_TRUE(program_output("unzip", {"-tq", (after / "Mix_Songcrate.zip").string()}));
    const nlohmann::json written = list_zip(after / "Mix_Songcrate.zip", temp.path);
    ASSERT_EQ(written.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(written[i]["name"], entries[i].first);
      EXPECT_EQ(written[i]["data"], hex(entries[i].second));
    }
  }
}

// A full disk's failure line says how much room the pack needs: about what the archive then takes, counted
// from its sources before it is written.
TEST(PackSizeEstimate, AboutWhatTheArchiveTakes) {
  TempDir temp;
  PackContents part;
  part.archive = temp.path / "part.zip";
  part.entries = {{"art/sound/music/Song.mp3", EntrySource::bytes, {}, {}, noise(200000), "record"},
                  {"art/sound/music/Song_data.json", EntrySource::bytes, {}, {}, std::string(50000, '0'), {}}};
  ASSERT_TRUE(create_zip_archive(part).ok);
  write_file(temp.path / "cover.png", noise(30000));
  PackContents pack;
  pack.archive = temp.path / "Mix_Songcrate.zip";
  pack.entries = {
      {"art/sound/music/Song.mp3", EntrySource::archive_entry, {}, "art/sound/music/Song.mp3", {}, "record", part.archive},
      {"art/sound/music/Song_data.json", EntrySource::archive_entry, {}, "art/sound/music/Song_data.json", {}, {},
       part.archive},
      {"vehicles/common/album_covers/Song_art.png", EntrySource::file, temp.path / "cover.png", {}, {}, {}},
      {"vehicles/common/lua/songs/mix_playlist.lua", EntrySource::bytes, {}, {}, noise(5000), {}},
  };
  const std::uintmax_t estimate = pack_size_estimate(pack);
  const ZipArchive made = create_zip_archive(pack);
  ASSERT_TRUE(made.ok) << made.error;
  const std::uintmax_t size = fs::file_size(made.path);
  EXPECT_GE(estimate, size);
  EXPECT_LE(estimate, size + 100 * pack.entries.size());
}

// Ctrl+C or a termination while the archive is written: the program ends as the signal asks, with nothing
// of the new archive left and the earlier one as it was.
TEST(CreateZipArchive, AnInterruptWhileWritingLeavesNoPartialArchive) {
  const std::string song = noise(48 * 1024 * 1024);  // long enough to be caught while it is written
  for (const auto& [signal, number] : {std::pair{"INT", 2}, std::pair{"TERM", 15}}) {
    SCOPED_TRACE(signal);
    TempDir temp;
    const fs::path mods = temp.path / "mods";
    const fs::path base = mods / "Mix_Songcrate";
    write_file(base / "art" / "sound" / "music" / "Song.mp3", song);
    write_file(mods / "Mix_Songcrate.zip", "earlier archive");
    const fs::path pid_file = temp.path / "zipping.pid";

    test::TestParent parent({"zip", pid_file.string(), base.string(), (mods / "Mix_Songcrate.zip").string()});
    const std::string pid = test::first_line_when_written(pid_file);
    ASSERT_FALSE(pid.empty());
    ASSERT_TRUE(test::wait_until([&] { return test::names_in(mods).size() > 2; }));  // the archive being written
    ASSERT_TRUE(test::send_signal(signal, pid));
    parent.thread.join();

    EXPECT_EQ(parent.exit_code, 128 + number);
    EXPECT_EQ(test::names_in(mods), (std::vector<std::string>{"Mix_Songcrate", "Mix_Songcrate.zip"}));
    EXPECT_EQ(read_file(mods / "Mix_Songcrate.zip"), "earlier archive");
  }
}

TEST(RemoveDirectory, DeletesTheTreeButNotWhatLinksPointTo) {
  TempDir temp;
  const fs::path base = temp.path / "Mix_Songcrate";
  write_file(base / "art" / "sound" / "music" / "Song.mp3", "mp3");
  write_file(base / "vehicles" / "metadata.json", "[]");
  fs::create_directories(base / "ui" / "empty");
  write_file(temp.path / "outside" / "keep.txt", "keep");
  fs::create_directory_symlink(temp.path / "outside", base / "link");

  EXPECT_TRUE(remove_directory(base));
  EXPECT_FALSE(fs::exists(fs::symlink_status(base)));
  EXPECT_EQ(read_file(temp.path / "outside" / "keep.txt"), "keep");
}

TEST(RemoveDirectory, FalseWhenTheFolderStays) {
  TempDir temp;
  const fs::path base = temp.path / "Mix_Songcrate";
  write_file(base / "vehicles" / "metadata.json", "[]");

  // The contents go, but a folder named through "." cannot itself be removed.
  EXPECT_FALSE(remove_directory(base / "."));
  EXPECT_TRUE(fs::is_directory(base));
}

}  // namespace
}  // namespace songcrate

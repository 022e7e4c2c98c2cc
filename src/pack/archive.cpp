#include "pack/archive.h"

#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "base/text.h"
#include "platform/file_tree.h"
#include "platform/long_path.h"
#include "platform/open_files.h"
#include "platform/process.h"

namespace songcrate {
namespace {

namespace fs = std::filesystem;

// Deflate level of every entry; MP3s included, so the game sees one uniform kind of archive.
constexpr zip_uint32_t deflate_level = 6;

// An archive being written; dropped without writing anything unless closed.
struct ZipWriter {
  zip_t* handle = nullptr;
  ~ZipWriter() {
    if (handle != nullptr) zip_discard(handle);
  }
  // Writes the archive out; libzip frees the handle on success only.
  bool close() {
    if (zip_close(handle) != 0) return false;
    handle = nullptr;
    return true;
  }
};

// The half-written archive is removed on every way out but a successful rename.
struct TemporaryFile {
  fs::path path;
  bool keep = false;
  ~TemporaryFile() {
    if (keep) return;
    std::error_code ignored;
    fs::remove(path, ignored);
  }
};

// An archive entries are copied from, open for reading until the pack is written.
struct ZipReader {
  zip_t* handle = nullptr;
  ZipReader() = default;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;
  ~ZipReader() {
    if (handle != nullptr) zip_discard(handle);
  }
};

// The archives entries are copied from, each opened once, on first use.
struct SourceArchives {
  std::map<fs::path, std::unique_ptr<ZipReader>> open;

  // Closes the archive at `path` if it is open.
  void close(const fs::path& path) { open.erase(path); }

  // The archive at `path`, or nullptr with the reason in `error`.
  zip_t* get(const fs::path& path, std::string* error) {
    auto& reader = open[path];
    if (reader) return reader->handle;
    int code = 0;
    zip_t* handle = zip_open(path_utf8(long_path(path)).c_str(), ZIP_RDONLY, &code);
    if (handle == nullptr) {
      open.erase(path);
      *error = "cannot read " + path_utf8(path.filename()) + ": " + zip_open_message(code);
      return nullptr;
    }
    reader = std::make_unique<ZipReader>();
    reader->handle = handle;
    return handle;
  }
};

// An entry of a spent archive (PackContents::spent) as the archive being written reads it: the entry's bytes
// as `inner` gives them, and once they are read to their end, `inner` freed (it holds its archive's file) and
// `read` called. What libzip asks after the bytes are read (their sizes and CRC, the entry's attributes) is
// answered from what `inner` said before.
struct SpentEntry {
  zip_source_t* inner = nullptr;
  zip_stat_t stat{};
  zip_file_attributes_t attributes{};
  zip_error_t error{};
  bool at_end = false;
  std::function<void()> read;
};

zip_int64_t spent_entry_failed(SpentEntry& entry) {
  const zip_error_t* cause = zip_source_error(entry.inner);
  zip_error_set(&entry.error, zip_error_code_zip(cause), zip_error_code_system(cause));
  return -1;
}

// The callback of a source that reads a SpentEntry, which it owns.
zip_int64_t read_spent_entry(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  SpentEntry& entry = *static_cast<SpentEntry*>(state);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      // Opened once by the writer, which reads it whole: once read, it is not opened again.
      if (entry.inner == nullptr) {
        zip_error_set(&entry.error, ZIP_ER_INTERNAL, 0);
        return -1;
      }
      entry.at_end = false;
      return zip_source_open(entry.inner) < 0 ? spent_entry_failed(entry) : 0;
    case ZIP_SOURCE_READ: {
      const zip_int64_t count = zip_source_read(entry.inner, data, length);
      if (count < 0) return spent_entry_failed(entry);
      if (count == 0) entry.at_end = true;
      return count;
    }
    case ZIP_SOURCE_CLOSE:
      static_cast<void>(zip_source_close(entry.inner));  // a source that was read has nothing left to fail
      // A read cut short (the archive could not take its bytes) leaves the entry's archive where it is.
      if (entry.at_end) {
        zip_source_free(entry.inner);
        entry.inner = nullptr;
        entry.read();
      }
      return 0;
    case ZIP_SOURCE_STAT:
      if (length < sizeof(zip_stat_t)) {
        zip_error_set(&entry.error, ZIP_ER_INVAL, 0);
        return -1;
      }
      *static_cast<zip_stat_t*>(data) = entry.stat;
      return sizeof(zip_stat_t);
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES:
      if (length < sizeof(zip_file_attributes_t)) {
        zip_error_set(&entry.error, ZIP_ER_INVAL, 0);
        return -1;
      }
      *static_cast<zip_file_attributes_t*>(data) = entry.attributes;
      return sizeof(zip_file_attributes_t);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&entry.error, data, length);
    case ZIP_SOURCE_FREE:
      if (entry.inner != nullptr) zip_source_free(entry.inner);
      zip_error_fini(&entry.error);
      delete &entry;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES, -1);
    default:
      zip_error_set(&entry.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// A source for `archive` that reads `inner` (an entry of a spent archive, which it takes) as SpentEntry says,
// calling `read` once it is read; nullptr, with `inner` freed, when libzip cannot make one.
zip_source_t* spent_entry_source(zip_t* archive, zip_source_t* inner, std::function<void()> read) {
  auto entry = std::make_unique<SpentEntry>();
  entry->inner = inner;
  entry->read = std::move(read);
  zip_error_init(&entry->error);
  if (zip_source_stat(inner, &entry->stat) != 0 || zip_source_get_file_attributes(inner, &entry->attributes) != 0) {
    zip_source_free(inner);
    entry->inner = nullptr;
    zip_error_fini(&entry->error);
    return nullptr;
  }
  // The name lies in the archive read from, which goes first.
  entry->stat.valid &= ~static_cast<zip_uint64_t>(ZIP_STAT_NAME);
  entry->stat.name = nullptr;
  zip_source_t* source = zip_source_function(archive, read_spent_entry, entry.get());
  if (source == nullptr) {
    zip_source_free(inner);
    entry->inner = nullptr;
    zip_error_fini(&entry->error);
    return nullptr;
  }
  entry.release();  // the source's FREE deletes it
  return source;
}

// The spent archives of a write and how many of their entries it has still to read: once an archive has
// none left, it is closed and removed.
struct SpentArchives {
  SourceArchives& sources;
  std::map<fs::path, std::size_t> left;

  bool holds(const fs::path& archive) const { return left.count(archive) != 0; }

  // Called once an entry of `archive` is read whole.
  void entry_read(const fs::path& archive) {
    auto at = left.find(archive);
    if (at == left.end() || --at->second != 0) return;
    sources.close(archive);
    std::error_code ignored;
    // Best effort: an archive that stays is removed with the staging folder at the run's end.
    fs::remove(long_path(archive), ignored);
  }
};

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Exact conversions (clock_cast where the library has it, as MSVC's does; file_clock::to_sys in libstdc++),
// unlike going through now() on both clocks, which can move a time across a DOS two-second step.
std::time_t to_time_t(fs::file_time_type file_time) {
#if defined(__cpp_lib_chrono) && __cpp_lib_chrono >= 201907L
  const auto system_time = std::chrono::clock_cast<std::chrono::system_clock>(file_time);
#else
  const auto system_time = std::chrono::file_clock::to_sys(file_time);
#endif
  return std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(
          std::chrono::floor<std::chrono::seconds>(system_time)));
}

// libzip writes nothing at all for an archive without entries, so the bare end record, with the comment, is
// written here.
bool write_empty_archive(const fs::path& path, const std::string& comment, std::string* error) {
  std::string end_of_central_directory = {'P', 'K', 5, 6};
  end_of_central_directory.resize(20, '\0');
  end_of_central_directory += static_cast<char>(comment.size() & 0xff);
  end_of_central_directory += static_cast<char>(comment.size() >> 8);
  return write_file_bytes(path, end_of_central_directory + comment, error);
}

// The entry's data source, its time (nothing: the source's own, or now) and whether it must be deflated here;
// nullptr with the reason in `error`.
zip_source_t* source_of(zip_t* archive, SourceArchives& sources, SpentArchives& spent, const PackEntry& entry,
                        std::optional<std::time_t>* modified, bool* deflate, std::string* error) {
  *deflate = true;
  switch (entry.source) {
    case EntrySource::file: {
      std::error_code ec;
      const auto time = fs::last_write_time(long_path(entry.file), ec);
      if (ec) {
        *error = "cannot add " + entry.name + ": " + ec.message();
        return nullptr;
      }
      *modified = to_time_t(time);
      return zip_source_file(archive, path_utf8(long_path(entry.file)).c_str(), 0, -1);
    }
    case EntrySource::bytes:
      *modified = std::time(nullptr);
      return zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    case EntrySource::archive_entry: {
      zip_t* from = sources.get(entry.archive, error);
      if (from == nullptr) return nullptr;
      const zip_int64_t index = zip_name_locate(from, entry.entry.c_str(), 0);
      zip_stat_t stat;
      if (index < 0 || zip_stat_index(from, static_cast<zip_uint64_t>(index), 0, &stat) != 0) {
        *error = "cannot add " + entry.name + ": " + entry.entry + " is missing from " + path_utf8(entry.archive.filename());
        return nullptr;
      }
      // Deflated data goes across as it is, CRC and all; anything else is deflated like a new file.
      *deflate = !(stat.valid & ZIP_STAT_COMP_METHOD) || stat.comp_method != ZIP_CM_DEFLATE;
      zip_source_t* copied = zip_source_zip(archive, from, static_cast<zip_uint64_t>(index), 0, 0, -1);
      if (copied == nullptr || !spent.holds(entry.archive)) return copied;
      return spent_entry_source(archive, copied, [&spent, path = entry.archive] { spent.entry_read(path); });
    }
  }
  return nullptr;
}

// Adds one entry under its name, with its comment when it has one; the data is read when the archive is
// closed. False with the reason, the entry named, in `error`.
bool add_entry(zip_t* archive, SourceArchives& sources, SpentArchives& spent, const PackEntry& entry,
               std::string* error) {
  const auto refused = [&] {
    *error = "cannot add " + entry.name + ": " + zip_strerror(archive);
    return false;
  };
  // The length field has 16 bits: a longer comment would be cut to a broken record, so it fails the archive.
  if (entry.comment.size() > UINT16_MAX) {
    *error = "the comment of " + entry.name + " is longer than 65535 bytes";
    return false;
  }
  std::optional<std::time_t> modified;
  bool deflate = true;
  zip_source_t* source = source_of(archive, sources, spent, entry, &modified, &deflate, error);
  if (source == nullptr) return error->empty() ? refused() : false;
  const zip_flags_t name_encoding = is_ascii(entry.name) ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8;
  const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, name_encoding);
  if (index < 0) {
    zip_source_free(source);
    return refused();
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (deflate && zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, deflate_level) != 0) return refused();
  if (modified && zip_file_set_mtime(archive, i, *modified, 0) != 0) return refused();
  if (entry.comment.empty()) return true;
  if (zip_file_set_comment(archive, i, entry.comment.c_str(), static_cast<zip_uint16_t>(entry.comment.size()),
                           ZIP_FL_ENC_UTF_8) != 0)
    return refused();
  return true;
}

// Writes the pack's entries into a new archive at `path`; false with the reason in `error`, where `shown`
// names the archive as the user knows it. The archives read from are closed on every way out.
bool write_archive(const PackContents& pack, const fs::path& path, const fs::path& shown, std::string* error) {
  SourceArchives sources;
  SpentArchives spent{sources, {}};
  const std::set<fs::path> spent_paths(pack.spent.begin(), pack.spent.end());
  for (const PackEntry& entry : pack.entries) {
    if (entry.source == EntrySource::archive_entry && spent_paths.count(entry.archive) != 0) ++spent.left[entry.archive];
  }
  // Declared after the archives read from: the writer's sources, freed with it, hold them.
  ZipWriter writer;
  int code = 0;
  writer.handle = zip_open(path_utf8(path).c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (writer.handle == nullptr) {
    *error = "cannot create " + path_utf8(shown) + ": " + zip_open_message(code);
    return false;
  }
  for (const PackEntry& entry : pack.entries) {
    if (!add_entry(writer.handle, sources, spent, entry, error)) return false;
  }
  if (pack.comment.size() > UINT16_MAX) {
    *error = "the archive's comment is longer than 65535 bytes";
    return false;
  }
  if (!pack.comment.empty() &&
      zip_set_archive_comment(writer.handle, pack.comment.c_str(), static_cast<zip_uint16_t>(pack.comment.size())) != 0) {
    *error = "cannot write " + path_utf8(shown) + ": " + zip_strerror(writer.handle);
    return false;
  }

  if (pack.entries.empty()) {
    std::string reason;
    if (write_empty_archive(path, pack.comment, &reason)) return true;
    *error = "cannot write " + path_utf8(shown) + ": " + reason;
    return false;
  }
  // libzip writes into a temporary file of its own beside `path` and removes it when the write is cancelled.
  zip_register_cancel_callback_with_state(
      writer.handle, [](zip_t*, void*) { return interrupt_pending() ? 1 : 0; }, nullptr, nullptr);
  if (interrupt_pending()) {
    *error = "interrupted";
    return false;
  }
  if (!writer.close()) {
    *error = "cannot write " + path_utf8(shown) + ": " + zip_strerror(writer.handle);
    return false;
  }
  return true;
}

// How many archives one write may copy from: each is held open until the archive is written, and the
// system allows a process only so many open files. Half the limit leaves room for the archive being written,
// its temporary files and whatever else the program holds.
std::size_t sources_at_once() {
  return std::max<std::size_t>(4, open_file_limit() / 2);
}

// Writes the pack's entries into a new archive at `path` as write_archive does, reading from at most
// sources_at_once() other archives at a time: past that, runs of consecutive entries are first joined into
// archives of their own beside `path` (their entries copied compressed as they are), which the archive is
// then joined from, so that any number of parts can be joined under any limit of open files. A run spends the
// spent archives it takes every entry of, and the join spends the runs; what is left of them is removed on
// every way out.
bool write_joined(const PackContents& pack, const fs::path& path, const fs::path& shown, std::string* error) {
  const std::size_t at_once = sources_at_once();
  std::set<fs::path> all;
  for (const PackEntry& entry : pack.entries) {
    if (entry.source == EntrySource::archive_entry) all.insert(entry.archive);
  }
  if (all.size() <= at_once) return write_archive(pack, path, shown, error);

  // How many entries the pack takes from each spent archive: a run spends one only when it takes them all.
  const std::set<fs::path> spent(pack.spent.begin(), pack.spent.end());
  std::map<fs::path, std::size_t> spent_entries;
  for (const PackEntry& entry : pack.entries) {
    if (entry.source == EntrySource::archive_entry && spent.count(entry.archive) != 0) ++spent_entries[entry.archive];
  }
  std::deque<TemporaryFile> runs;
  PackContents joined;
  joined.archive = pack.archive;
  joined.comment = pack.comment;
  PackContents run;
  std::set<fs::path> run_sources;
  const auto write_run = [&] {
    if (run.entries.empty()) return true;
    TemporaryFile& written = runs.emplace_back();
    written.path = temporary_path_beside(path);
    std::map<fs::path, std::size_t> taken;
    for (const PackEntry& entry : run.entries) {
      if (entry.source == EntrySource::archive_entry && spent_entries.count(entry.archive) != 0) ++taken[entry.archive];
    }
    for (const auto& [archive, count] : taken) {
      if (count == spent_entries[archive]) run.spent.push_back(archive);
    }
    if (!write_archive(run, written.path, shown, error)) return false;
    for (const PackEntry& entry : run.entries)
      joined.entries.push_back({entry.name, EntrySource::archive_entry, {}, entry.name, {}, entry.comment, written.path});
    // Each run is read whole by the join, and only there.
    joined.spent.push_back(written.path);
    run.entries.clear();
    run.spent.clear();
    run_sources.clear();
    return true;
  };
  for (const PackEntry& entry : pack.entries) {
    const bool new_source = entry.source == EntrySource::archive_entry && run_sources.count(entry.archive) == 0;
    if (new_source && run_sources.size() == at_once && !write_run()) return false;
    if (entry.source == EntrySource::archive_entry) run_sources.insert(entry.archive);
    run.entries.push_back(entry);
  }
  if (!write_run()) return false;
  return write_joined(joined, path, shown, error);
}

}  // namespace

std::string zip_open_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

ZipArchive create_zip_archive(const PackContents& pack) {
  ZipArchive result;
  try {
    // A short name beside the archive, so the file under the final name is only ever replaced by a complete
    // archive, and libzip's own suffix on it still fits wherever the final name does. A long pack name or a
    // deep home folder can take these paths past 260 characters.
    // An interrupt while writing ends the program only once the temporary files are gone.
    const InterruptHold hold;
    const fs::path aside = pack.scratch_folder.empty() ? pack.archive : pack.scratch_folder / pack.archive.filename();
    TemporaryFile temporary{temporary_path_beside(long_path(aside))};
    // The archives read from are closed by now: Windows refuses to replace a file held open.
    if (!write_joined(pack, temporary.path, pack.archive, &result.error)) return result;
    if (interrupt_pending()) {
      result.error = "interrupted";
      return result;
    }

    std::error_code ec;
    fs::rename(temporary.path, long_path(pack.archive), ec);
    if (ec) {
      result.error = "cannot put the archive at " + path_utf8(pack.archive) + ": " + ec.message();
      return result;
    }
    temporary.keep = true;
    result.ok = true;
    result.path = pack.archive;
    return result;
  } catch (const std::exception& failure) {
    result.error = failure.what();
    return result;
  }
}

namespace {

// The most deflate makes of `size` bytes it cannot compress: five bytes more for every block of up to 16 KB.
std::uintmax_t deflated_at_most(std::uintmax_t size) {
  return size + 5 * (size / 16384 + 1);
}

}  // namespace

std::uintmax_t pack_size_estimate(const PackContents& pack) {
  // A local and a central header with the name each, a data descriptor where one is written, and the end
  // record.
  constexpr std::uintmax_t headers = 30 + 46 + 16;
  std::uintmax_t total = 22;
  std::map<fs::path, std::vector<const PackEntry*>> by_archive;
  for (const PackEntry& entry : pack.entries) {
    total += headers + 2 * entry.name.size() + entry.comment.size();
    if (entry.source == EntrySource::bytes) {
      total += deflated_at_most(entry.bytes.size());
    } else if (entry.source == EntrySource::file) {
      std::error_code ec;
      const auto size = fs::file_size(long_path(entry.file), ec);
      if (!ec) total += deflated_at_most(size);
    } else {
      by_archive[entry.archive].push_back(&entry);
    }
  }
  for (const auto& [path, entries] : by_archive) {
    int code = 0;
    zip_t* archive = zip_open(path_utf8(long_path(path)).c_str(), ZIP_RDONLY, &code);
    if (archive == nullptr) continue;
    for (const PackEntry* entry : entries) {
      zip_stat_t stat;
      if (zip_stat(archive, entry->entry.c_str(), 0, &stat) == 0 && (stat.valid & ZIP_STAT_COMP_SIZE))
        total += stat.comp_size;
    }
    zip_discard(archive);
  }
  return total;
}

bool remove_directory(const fs::path& base_path) {
  return remove_tree(base_path);
}

}  // namespace songcrate

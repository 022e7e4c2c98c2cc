#include "pack/archive.h"

#include <zip.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/files.h"
#include "base/text.h"
#include "platform/file_tree.h"
#include "pack/naming.h"
#include "platform/long_path.h"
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

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Components joined by "/" whatever the platform's separator.
std::string entry_name(const fs::path& relative) {
  std::string name;
  for (const auto& component : relative) {
    if (!name.empty()) name += '/';
    name += path_utf8(component);
  }
  return name;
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

// libzip writes nothing at all for an archive without entries, so the bare end record is written here.
bool write_empty_archive(const fs::path& path, std::string* error) {
  static constexpr char end_of_central_directory[22] = {'P', 'K', 5, 6};
  return write_file_bytes(path, std::string_view(end_of_central_directory, sizeof end_of_central_directory), error);
}

// Adds one file under its entry name, with its comment when it has one; the data is streamed from the file
// when the archive is closed. False with the reason, the entry named, in `error`.
bool add_file(zip_t* archive, const fs::path& file, const std::string& name, const std::string* comment,
              std::string* error) {
  std::error_code ec;
  const auto modified = fs::last_write_time(file, ec);
  if (ec) {
    *error = "cannot add " + name + ": " + ec.message();
    return false;
  }
  const auto refused = [&] {
    *error = "cannot add " + name + ": " + zip_strerror(archive);
    return false;
  };
  zip_source_t* source = zip_source_file(archive, path_utf8(file).c_str(), 0, -1);
  if (source == nullptr) return refused();
  const zip_flags_t name_encoding = is_ascii(name) ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8;
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, name_encoding);
  if (index < 0) {
    zip_source_free(source);
    return refused();
  }
  const auto i = static_cast<zip_uint64_t>(index);
  if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, deflate_level) != 0 ||
      zip_file_set_mtime(archive, i, to_time_t(modified), 0) != 0)
    return refused();
  if (comment == nullptr) return true;
  // The length field has 16 bits: a longer comment would be cut to a broken record, so it fails the archive.
  if (comment->size() > UINT16_MAX) {
    *error = "the comment of " + name + " is longer than 65535 bytes";
    return false;
  }
  if (zip_file_set_comment(archive, i, comment->c_str(), static_cast<zip_uint16_t>(comment->size()),
                           ZIP_FL_ENC_UTF_8) != 0)
    return refused();
  return true;
}

// Writes every regular file below base_path, in walk order, into a new archive at `path`; false with the
// reason in `error`, where `shown` names the archive as the user knows it.
bool write_archive(const fs::path& base_path, const fs::path& path, const fs::path& shown,
                   const std::map<std::string, std::string>& entry_comments, std::string* error) {
  ZipWriter writer;
  int code = 0;
  writer.handle = zip_open(path_utf8(path).c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (writer.handle == nullptr) {
    *error = "cannot create " + path_utf8(shown) + ": " + zip_open_message(code);
    return false;
  }

  const std::optional<std::vector<fs::path>> files = files_below(base_path);
  if (!files) {
    // The walk gives no reason; opening the folder again names the usual ones (missing, not a folder, denied).
    std::error_code ec;
    const fs::directory_iterator probe(long_path(base_path), ec);
    *error = "cannot list the files of the pack folder: " + (ec ? ec.message() : "a folder inside it cannot be read");
    return false;
  }
  for (const fs::path& relative : *files) {
    const std::string name = entry_name(relative);
    const auto comment = entry_comments.find(name);
    if (!add_file(writer.handle, base_path / relative, name,
                  comment == entry_comments.end() ? nullptr : &comment->second, error))
      return false;
  }

  if (files->empty()) {
    std::string reason;
    if (write_empty_archive(path, &reason)) return true;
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

}  // namespace

std::string zip_open_message(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

fs::path archive_path_for(const fs::path& base_path, const std::string& final_playlist_name) {
  // A trailing separator would otherwise make the pack folder its own parent.
  const fs::path folder = base_path.has_filename() ? base_path : base_path.parent_path();
  return folder.parent_path() / utf8_path(final_playlist_name + std::string(pack_suffix) + ".zip");
}

ZipArchive create_zip_archive(const fs::path& base_path, const std::string& final_playlist_name,
                              const std::map<std::string, std::string>& entry_comments) {
  ZipArchive result;
  try {
    const fs::path archive_path = archive_path_for(base_path, final_playlist_name);
    // A short name beside the archive, so the file under the final name is only ever replaced by a complete
    // archive, and libzip's own suffix on it still fits wherever the final name does. A long pack name or a
    // deep home folder can take these paths past 260 characters.
    const fs::path folder = base_path.has_filename() ? base_path : base_path.parent_path();
    // An interrupt while writing ends the program only once the temporary files are gone.
    const InterruptHold hold;
    TemporaryFile temporary{temporary_path_beside(long_path(archive_path))};
    if (!write_archive(long_path(folder), temporary.path, archive_path, entry_comments, &result.error)) return result;
    if (interrupt_pending()) {
      result.error = "interrupted";
      return result;
    }

    std::error_code ec;
    fs::rename(temporary.path, long_path(archive_path), ec);
    if (ec) {
      result.error = "cannot put the archive at " + path_utf8(archive_path) + ": " + ec.message();
      return result;
    }
    temporary.keep = true;
    result.ok = true;
    result.path = archive_path;
    return result;
  } catch (const std::exception& failure) {
    result.error = failure.what();
    return result;
  }
}

bool remove_directory(const fs::path& base_path) {
  return remove_tree(base_path);
}

}  // namespace songcrate

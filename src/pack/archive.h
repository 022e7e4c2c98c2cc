// The pack archive: the pack as a value (every entry in archive order, with where its bytes come from), and
// the writer that turns it into the archive the game loads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace songcrate {

// Where an entry's bytes come from.
enum class EntrySource {
  file,             // a file the run made
  archive_entry,    // an entry of another archive (the earlier pack, a song's part), copied compressed as it is
  bytes,            // bytes in memory (the script, the mosaic)
};

// One entry of the pack.
struct PackEntry {
  std::string name;  // its path in the pack, "/" between components
  EntrySource source = EntrySource::file;
  std::filesystem::path file;  // EntrySource::file: the file
  std::string entry;           // EntrySource::archive_entry: the entry's name in its archive
  std::string bytes;           // EntrySource::bytes: the contents
  std::string comment;         // its ZIP comment, UTF-8, at most 65535 bytes; empty: none
  std::filesystem::path archive{};  // EntrySource::archive_entry: the archive holding it
};

// The pack: its archive's path, its entries in archive order and the archive's own comment.
struct PackContents {
  std::filesystem::path archive;
  std::vector<PackEntry> entries;
  std::string comment{};  // UTF-8, at most 65535 bytes; empty: none
  // Archives entries are copied from that are removed as soon as the last entry taken from them is in the
  // archive being written (a fetched song's part), so that the disk never holds a song twice but for the one
  // being copied. A write that fails may leave some of them removed.
  std::vector<std::filesystem::path> spent{};
  // Where the archive is written aside before it takes its name, on the same file system (the run's own
  // staging folder, so that a write cut short leaves nothing in the user's mods folder); empty: beside it.
  std::filesystem::path scratch_folder{};
};

// libzip's text for an error code zip_open handed back, where no archive handle holds the error; never fails.
std::string zip_open_message(int code);

// An archive written, or why none was.
struct ZipArchive {
  bool ok = false;
  std::filesystem::path path;  // the archive, when ok
  std::string error;           // what failed and the library's or the system's reason, when not ok
};

// Writes the pack's entries, in order, into its archive: files and bytes deflated at level 6, entries of
// other archives copied with their compressed bytes and CRC (one stored there is deflated), names in UTF-8
// where they are not ASCII, each spent archive removed once copied. The archive is written aside and takes its name only once complete, after every
// archive read from is closed; on failure not ok, with the reason in error, no partial archive left and an
// earlier archive of that name as it was. An interrupt while it writes (Ctrl+C, termination, the console
// window closed) ends the program the same way, once the partial archive is removed. Prints nothing.
[[nodiscard]] ZipArchive create_zip_archive(const PackContents& pack);

// About how many bytes the pack's archive takes, at most: an entry of another archive its compressed size
// there, a file or bytes the most deflate can make of them, and each entry's headers; what cannot be read
// counts nothing. Opens one archive at a time. Never fails.
std::uintmax_t pack_size_estimate(const PackContents& pack);

// True when the folder and everything in it has been deleted, false on any failure (never throws).
[[nodiscard]] bool remove_directory(const std::filesystem::path& base_path);

}  // namespace songcrate

#include "startup/program_archive.h"

#include <zip.h>

#include <vector>

#include "base/text.h"
#include "pack/archive.h"
#include "platform/long_path.h"

namespace songcrate {
namespace {

constexpr std::size_t unpack_chunk = 64 * 1024;
constexpr std::uint64_t megabyte = 1024 * 1024;

// The file types of a Unix mode, as ZIP archives made on Unix keep it in the top half of a member's
// external attributes.
constexpr std::uint32_t unix_type_mask = 0170000;
constexpr std::uint32_t unix_regular = 0100000;
constexpr std::uint32_t unix_folder = 0040000;
constexpr std::uint32_t unix_link = 0120000;
// The MS-DOS attributes archives made on Windows keep in the bottom byte.
constexpr std::uint32_t dos_folder = 0x10;
constexpr std::uint32_t dos_reparse_point = 0x400;

// A name from an archive as a cause shows it: on one line, cut short.
std::string shown_name(std::string_view name) {
  constexpr std::size_t longest = 120;
  const std::string text = console_text(name);
  return code_point_count(text) > longest ? first_code_points(text, longest) + "..." : text;
}

struct OpenZip {
  zip_t* handle = nullptr;
  ~OpenZip() {
    if (handle != nullptr) zip_discard(handle);
  }
};

struct OpenMember {
  zip_file_t* handle = nullptr;
  ~OpenMember() {
    if (handle != nullptr) zip_fclose(handle);
  }
};

MemberUnpacked refused(std::string cause) {
  MemberUnpacked result;
  result.error = std::move(cause);
  return result;
}

// What kind of file other than a regular one the member is ("a symbolic link", "a folder"); empty for a
// regular file, or one whose archive does not say.
std::string irregular_kind(zip_t* zip, zip_uint64_t index, std::string_view name) {
  if (!name.empty() && (name.back() == '/' || name.back() == '\\')) return "a folder";
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &system, &attributes) != 0) return "";
  if (system == ZIP_OPSYS_UNIX) {
    const std::uint32_t type = (attributes >> 16) & unix_type_mask;
    if (type == 0 || type == unix_regular) return "";
    if (type == unix_link) return "a symbolic link";
    if (type == unix_folder) return "a folder";
    return "not a regular file";
  }
  if (system == ZIP_OPSYS_DOS || system == ZIP_OPSYS_WINDOWS_NTFS || system == ZIP_OPSYS_VFAT) {
    if (attributes & dos_reparse_point) return "a symbolic link";
    if (attributes & dos_folder) return "a folder";
  }
  return "";
}

// Unpacks from an opened archive: see unpack_zip_file_member.
MemberUnpacked unpack_member(zip_t* zip, const std::string& archive, const MemberChoice& choice, const FileSink& sink,
                             const UnpackBounds& bounds) {
  const zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(zip, index, ZIP_FL_ENC_RAW);
    if (raw_name == nullptr || !choice(raw_name)) continue;
    const std::string name = raw_name;
    const std::string member = shown_name(name);
    if (!member_name_inside(name)) return refused(archive + " names a file outside its folder: " + member);
    if (const std::string kind = irregular_kind(zip, index, name); !kind.empty())
      return refused(member + " in " + archive + " is " + kind + ", not a program");

    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(zip, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE) ||
        !(stat.valid & ZIP_STAT_COMP_SIZE)) {
      return refused(archive + " cannot be read: " + zip_strerror(zip));
    }
    // What the archive declares is checked before a byte is inflated, and what inflates is held to what it
    // declared, chunk by chunk: a header may lie.
    if (const auto crossed = unpack_bound_crossed(stat.size, stat.comp_size, member, archive, bounds))
      return refused(*crossed);
    OpenMember file;
    file.handle = zip_fopen_index(zip, index, 0);
    if (file.handle == nullptr) return refused(archive + " cannot be read: " + zip_strerror(zip));
    std::vector<char> buffer(unpack_chunk);
    std::uint64_t unpacked = 0;
    for (;;) {
      const zip_int64_t got = zip_fread(file.handle, buffer.data(), buffer.size());
      // libzip checks the member's CRC as it reads to the end.
      if (got < 0) return refused(archive + " is damaged: " + zip_file_strerror(file.handle));
      if (got == 0) break;
      unpacked += static_cast<std::uint64_t>(got);
      // The declared size is within the bounds: holding the member to it holds it to them.
      if (unpacked > stat.size) return refused(member + " in " + archive + " unpacks to more than it declares");
      if (!sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)))) return refused("");
    }
    MemberUnpacked result;
    result.ok = true;
    result.found = true;
    return result;
  }
  MemberUnpacked result;
  result.ok = true;
  return result;
}

}  // namespace

std::optional<std::string> unpack_bound_crossed(std::uint64_t unpacked, std::uint64_t packed, const std::string& member,
                                                const std::string& archive, const UnpackBounds& bounds) {
  if (unpacked > bounds.size) {
    const std::string limit = bounds.size >= megabyte ? std::to_string(bounds.size / megabyte) + " MB"
                                                      : std::to_string(bounds.size) + " bytes";
    return member + " in " + archive + " unpacks to more than " + limit + ", more than a program can be";
  }
  // Compared as a division so that no product overflows.
  if (unpacked > unpacked_ratio_floor && (packed == 0 || unpacked / packed >= bounds.ratio)) {
    return member + " in " + archive + " unpacks to more than " + std::to_string(bounds.ratio) +
           " times its packed size, which no program does";
  }
  return std::nullopt;
}

bool member_name_inside(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find(':') != std::string_view::npos)
    return false;
  while (!name.empty()) {
    const std::size_t end = name.find('/');
    if (name.substr(0, end) == "..") return false;
    name = end == std::string_view::npos ? std::string_view{} : name.substr(end + 1);
  }
  return true;
}

MemberUnpacked unpack_zip_file_member(const std::filesystem::path& file, const std::string& archive,
                                      const MemberChoice& choice, const FileSink& sink, const UnpackBounds& bounds) {
  int code = 0;
  OpenZip zip;
  zip.handle = zip_open(path_utf8(long_path(file)).c_str(), ZIP_RDONLY, &code);
  if (zip.handle == nullptr) return refused(archive + " cannot be read: " + zip_open_message(code));
  return unpack_member(zip.handle, archive, choice, sink, bounds);
}

MemberUnpacked unpack_zip_bytes_member(std::string_view bytes, const std::string& archive, const MemberChoice& choice,
                                       const FileSink& sink, const UnpackBounds& bounds) {
  zip_error_t error;
  zip_error_init(&error);
  const auto unreadable = [&] {
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return refused(archive + " cannot be read: " + text);
  };
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) return unreadable();
  OpenZip zip;
  zip.handle = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (zip.handle == nullptr) {
    zip_source_free(source);
    return unreadable();
  }
  zip_error_fini(&error);
  return unpack_member(zip.handle, archive, choice, sink, bounds);
}

}  // namespace songcrate

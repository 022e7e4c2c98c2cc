#include "common/files.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "base/text.h"
#include "platform/file_tree.h"
#include "platform/long_path.h"

namespace songcrate {

std::filesystem::path temporary_path_beside(const std::filesystem::path& file) {
  std::random_device device;
  std::mt19937_64 generator((static_cast<std::uint64_t>(device()) << 32) ^ device());
  char name[32];
  std::snprintf(name, sizeof name, "~%016llx", static_cast<unsigned long long>(generator()));
  return file.parent_path() / name;
}

namespace {

// Whether every character of the text is one of `allowed`, and it is `length` long.
bool all_of_length(std::string_view text, std::size_t length, std::string_view allowed) {
  return text.size() == length && text.find_first_not_of(allowed) == std::string_view::npos;
}

constexpr std::string_view hex_digits = "0123456789abcdef";

}  // namespace

bool is_temporary_name(std::string_view name, bool archive_suffix) {
  constexpr std::size_t digits = 16;
  if (!name.starts_with('~') || name.size() < 1 + digits || !all_of_length(name.substr(1, digits), digits, hex_digits))
    return false;
  const std::string_view suffix = name.substr(1 + digits);
  if (suffix.empty()) return true;
  if (!archive_suffix || suffix.front() != '.') return false;
  const std::string_view random = suffix.substr(1);
  return all_of_length(random, 6, "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") ||
         all_of_length(random, 8, "0123456789abcdefABCDEF");
}

bool remove_temporary_files(const std::filesystem::path& folder, bool archive_suffix, std::string* error) {
  std::error_code ec;
  if (std::filesystem::symlink_status(long_path(folder), ec).type() == std::filesystem::file_type::not_found) return true;
  const std::optional<std::vector<std::filesystem::path>> names = names_in(folder);
  if (!names) {
    *error = path_utf8(folder) + " cannot be listed";
    return false;
  }
  bool removed = true;
  for (const std::filesystem::path& name : *names) {
    if (!is_temporary_name(path_utf8(name), archive_suffix)) continue;
    const std::filesystem::path file = long_path(folder / name);
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, ec))) continue;
    if (!std::filesystem::remove(file, ec) && ec && removed) {
      *error = path_utf8(folder / name) + ": " + ec.message();
      removed = false;
    }
  }
  return removed;
}

namespace {

// The reason the C library left in errno for the stream operation that just failed; the stream itself keeps
// none. `otherwise` where it left none.
std::string system_reason(int code, const char* otherwise) {
  return code != 0 ? std::generic_category().message(code) : otherwise;
}

}  // namespace

bool write_file_from(const std::filesystem::path& file, const std::function<bool(const FileSink&)>& produce,
                     const WrittenFileCheck& check, std::string* error) {
  // Song and cover names can take a file's path past 260 characters on Windows.
  const std::filesystem::path target = long_path(file);
  const std::filesystem::path temporary = temporary_path_beside(target);
  bool written = false;
  std::string reason;
  try {
    errno = 0;
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      reason = system_reason(errno, "it cannot be opened for writing");
    } else {
      std::string sink_reason;
      const FileSink sink = [&out, &sink_reason](std::string_view chunk) {
        errno = 0;
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        if (!out && sink_reason.empty()) sink_reason = system_reason(errno, "a write failed");
        return static_cast<bool>(out);
      };
      const bool produced = produce(sink);
      errno = 0;
      out.close();
      if (!produced) {
        reason = sink_reason.empty() ? "its content could not be produced" : sink_reason;
      } else if (out.fail()) {
        reason = system_reason(errno, "it could not be written to the end");
      } else if (check && !check(temporary)) {
        reason = "the written file was refused";
      } else {
        written = true;
      }
    }
  } catch (const std::exception& failure) {
    written = false;
    reason = failure.what();
  }
  std::error_code ec;
  // Renaming over the final name is atomic, so readers see the earlier file or the complete new one.
  if (written) {
    std::filesystem::rename(temporary, target, ec);
    if (ec) reason = ec.message();
  }
  if (!written || ec) {
    std::filesystem::remove(temporary, ec);
    if (error != nullptr) *error = reason;
    return false;
  }
  return true;
}

bool write_file_bytes(const std::filesystem::path& file, std::string_view bytes, std::string* error) {
  return write_file_from(file, [bytes](const FileSink& sink) { return sink(bytes); }, {}, error);
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& file, std::uintmax_t limit, std::string* error) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(long_path(file), ec);
  if (ec) {
    *error = ec.message();
    return std::nullopt;
  }
  if (size > limit) {
    *error = "it is too large";
    return std::nullopt;
  }
  errno = 0;
  std::ifstream in(long_path(file), std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in || !in.read(bytes.data(), static_cast<std::streamsize>(size))) {
    *error = system_reason(errno, "it cannot be read");
    return std::nullopt;
  }
  return bytes;
}

}  // namespace songcrate

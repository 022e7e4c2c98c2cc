#include "common/files.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <random>
#include <system_error>

#include "platform/long_path.h"

namespace songcrate {

std::filesystem::path temporary_path_beside(const std::filesystem::path& file) {
  std::random_device device;
  std::mt19937_64 generator((static_cast<std::uint64_t>(device()) << 32) ^ device());
  char name[32];
  std::snprintf(name, sizeof name, "~%016llx", static_cast<unsigned long long>(generator()));
  return file.parent_path() / name;
}

bool write_file_from(const std::filesystem::path& file, const std::function<bool(const FileSink&)>& produce,
                     const WrittenFileCheck& check) {
  // Song and cover names can take a file's path past 260 characters on Windows.
  const std::filesystem::path target = long_path(file);
  const std::filesystem::path temporary = temporary_path_beside(target);
  bool written = false;
  try {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (out) {
      const FileSink sink = [&out](std::string_view chunk) {
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        return static_cast<bool>(out);
      };
      const bool produced = produce(sink);
      out.close();
      written = produced && !out.fail() && (!check || check(temporary));
    }
  } catch (const std::exception&) {
    written = false;
  }
  std::error_code ec;
  // Renaming over the final name is atomic, so readers see the earlier file or the complete new one.
  if (written) std::filesystem::rename(temporary, target, ec);
  if (!written || ec) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

bool write_file_bytes(const std::filesystem::path& file, std::string_view bytes) {
  return write_file_from(file, [bytes](const FileSink& sink) { return sink(bytes); });
}

}  // namespace songcrate

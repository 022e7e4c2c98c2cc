#include "common/files.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>

namespace songcrate {

bool write_file_bytes(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  return !out.fail();
}

std::filesystem::path temporary_path_beside(const std::filesystem::path& file) {
  std::random_device device;
  std::mt19937_64 generator(((static_cast<std::uint64_t>(device()) << 32) ^ device()));
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".tmp-%016llx", static_cast<unsigned long long>(generator()));
  std::filesystem::path path = file;
  path += suffix;
  return path;
}

bool replace_file_bytes(const std::filesystem::path& file, std::string_view bytes) {
  const std::filesystem::path temporary = temporary_path_beside(file);
  std::error_code ec;
  if (write_file_bytes(temporary, bytes)) {
    std::filesystem::rename(temporary, file, ec);
    if (!ec) return true;
  }
  std::filesystem::remove(temporary, ec);
  return false;
}

}  // namespace songcrate

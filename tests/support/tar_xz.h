// Stand-in .tar.xz archives, as Linux builds of programs are published, written by Python's tarfile and lzma.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace songcrate::test {

// One entry of an archive: a file ('0'), a hard link ('1') or symbolic link ('2') to `link`, a folder ('5')
// or a named pipe ('6'); a file holds `data`, then `zeros` bytes of zeros.
struct TarEntry {
  std::string name{};
  std::string data{};
  char type = '0';
  std::string link{};
  std::size_t zeros = 0;
};

// Writes the archive in tar's "gnu", "ustar" or "pax" format, its tar stream cut to `keep` bytes when given,
// and gives its SHA-256; throws std::runtime_error when it cannot.
std::string write_tar_xz(const std::filesystem::path& file, const std::vector<TarEntry>& entries,
                         const std::string& format = "gnu", std::optional<std::size_t> keep = std::nullopt);

}  // namespace songcrate::test

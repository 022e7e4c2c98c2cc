#include "tools/cookies.h"

#include <system_error>

namespace songcrate {

std::optional<std::filesystem::path> cookies_file(const std::filesystem::path& folder) {
  if (folder.empty()) return std::nullopt;
  const std::filesystem::path file = folder / "cookies.txt";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

}  // namespace songcrate

#include "platform/long_path.h"

#include <string>
#include <system_error>

namespace songcrate {

std::filesystem::path long_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return path;
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  if (ec) return path;
  // The system takes a prefixed path literally: no "." or ".." resolved, no "/" read as a separator.
  const std::wstring full = absolute.lexically_normal().make_preferred().native();
  if (full.starts_with(L"\\\\")) return std::filesystem::path(L"\\\\?\\UNC\\" + full.substr(2));
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return std::filesystem::path(L"\\\\?\\" + full);
  return path;
}

}  // namespace songcrate

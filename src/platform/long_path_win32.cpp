#include "platform/long_path.h"

#include <string>
#include <system_error>

namespace songcrate {

namespace {

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

// The system takes a prefixed path literally: no "." or ".." resolved, no "/" read as a separator.
std::wstring normal_text(const std::filesystem::path& path) {
  return path.lexically_normal().make_preferred().native();
}

}  // namespace

std::filesystem::path native_long_path(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.starts_with(L"\\\\?\\") || text.starts_with(L"\\\\.\\")) return path;
  // A share (\\server\share\...) is taken apart by hand: not every library reads the server as a root.
  if (text.size() > 2 && is_separator(text[0]) && is_separator(text[1]) && !is_separator(text[2])) {
    return std::filesystem::path(L"\\\\?\\UNC\\" + normal_text(std::filesystem::path(text.substr(2))));
  }
  std::error_code ec;
  const std::filesystem::path absolute = path.is_absolute() ? path : std::filesystem::absolute(path, ec);
  if (ec) return path;
  const std::wstring full = normal_text(absolute);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return std::filesystem::path(L"\\\\?\\" + full);
  return path;
}

}  // namespace songcrate

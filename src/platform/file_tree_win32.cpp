#include "platform/windows_api.h"

#include <string>
#include <string_view>

#include "platform/file_tree.h"
#include "platform/long_path.h"

// The system's own listing calls on extended-length paths: the C runtime's directory functions, which
// MinGW's std::filesystem walks with, stop at 260 characters even with the prefix.
namespace songcrate {

namespace fs = std::filesystem;

namespace {

struct FindHandle {
  HANDLE handle = INVALID_HANDLE_VALUE;
  FindHandle() = default;
  FindHandle(const FindHandle&) = delete;
  FindHandle& operator=(const FindHandle&) = delete;
  ~FindHandle() {
    if (handle != INVALID_HANDLE_VALUE) ::FindClose(handle);
  }
};

std::wstring without_trailing_separator(std::wstring path) {
  while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

// Calls `visit` with each entry of the folder but "." and ".."; false when the folder cannot be listed
// completely or `visit` says stop.
template <typename Visit>
bool for_each_entry(const std::wstring& folder, Visit visit) {
  WIN32_FIND_DATAW data;
  FindHandle find;
  find.handle = ::FindFirstFileExW((folder + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                   nullptr, 0);
  if (find.handle == INVALID_HANDLE_VALUE) return false;
  do {
    const std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    if (!visit(data)) return false;
  } while (::FindNextFileW(find.handle, &data));
  return ::GetLastError() == ERROR_NO_MORE_FILES;
}

bool is_folder(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool is_link(const WIN32_FIND_DATAW& data) {
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool collect(const std::wstring& folder, const fs::path& relative, std::vector<fs::path>& files) {
  return for_each_entry(folder, [&](const WIN32_FIND_DATAW& data) {
    const std::wstring full = folder + L"\\" + data.cFileName;
    const fs::path name = relative / data.cFileName;
    // A link (or a junction) is never followed: it could bring in any file of the system.
    if (is_link(data)) return true;
    if (is_folder(data)) return collect(full, name, files);
    files.push_back(name);
    return true;
  });
}

bool remove_contents(const std::wstring& folder) {
  return for_each_entry(folder, [&](const WIN32_FIND_DATAW& data) {
    const std::wstring full = folder + L"\\" + data.cFileName;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
      ::SetFileAttributesW(full.c_str(), data.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    }
    if (is_folder(data)) {
      if (!is_link(data) && !remove_contents(full)) return false;
      return ::RemoveDirectoryW(full.c_str()) != 0;
    }
    return ::DeleteFileW(full.c_str()) != 0;
  });
}

}  // namespace

std::optional<std::vector<fs::path>> files_below(const fs::path& folder) {
  std::vector<fs::path> files;
  if (!collect(without_trailing_separator(long_path(folder).native()), fs::path(), files)) return std::nullopt;
  return files;
}

std::optional<std::vector<fs::path>> names_in(const fs::path& folder) {
  std::vector<fs::path> names;
  const bool listed = for_each_entry(without_trailing_separator(long_path(folder).native()),
                                     [&](const WIN32_FIND_DATAW& data) {
                                       names.emplace_back(data.cFileName);
                                       return true;
                                     });
  if (!listed) return std::nullopt;
  return names;
}

bool remove_tree(const fs::path& folder) {
  const std::wstring root = without_trailing_separator(long_path(folder).native());
  const DWORD attributes = ::GetFileAttributesW(root.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = ::GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ::DeleteFileW(root.c_str()) != 0;
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) remove_contents(root);
  ::RemoveDirectoryW(root.c_str());
  return ::GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES;
}

}  // namespace songcrate

#include "platform/file_tree.h"

#include <system_error>

#include "platform/long_path.h"

namespace songcrate {

namespace fs = std::filesystem;

std::optional<std::vector<fs::path>> files_below(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  // Walked under the long form, as on Windows; the relative paths are the same either way.
  const fs::path root = long_path(folder);
  fs::recursive_directory_iterator walk(root, ec);
  if (ec) return std::nullopt;
  for (const fs::recursive_directory_iterator end; walk != end;) {
    const fs::directory_entry& entry = *walk;
    // The link itself, never what it leads to: a link in the pack could bring in any file of the system.
    const fs::file_status status = entry.symlink_status(ec);
    if (ec && status.type() != fs::file_type::not_found) return std::nullopt;
    if (fs::is_regular_file(status)) files.push_back(entry.path().lexically_relative(root));
    walk.increment(ec);
    if (ec) return std::nullopt;
  }
  return files;
}

std::optional<std::vector<fs::path>> names_in(const fs::path& folder) {
  std::vector<fs::path> names;
  std::error_code ec;
  fs::directory_iterator it(long_path(folder), ec);
  if (ec) return std::nullopt;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::nullopt;
    names.push_back(it->path().filename());
  }
  if (ec) return std::nullopt;
  return names;
}

bool remove_tree(const fs::path& folder) {
  std::error_code ec;
  const fs::path root = long_path(folder);
  fs::remove_all(root, ec);
  if (ec) return false;
  return fs::symlink_status(root, ec).type() == fs::file_type::not_found;
}

}  // namespace songcrate

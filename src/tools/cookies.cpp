#include "tools/cookies.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "platform/long_path.h"

namespace songcrate {
namespace {

// Why `file` cannot be handed to yt-dlp, empty when it can. yt-dlp reads such a file before anything else
// and ends the whole run on it, so each problem it would meet is found here first.
std::string problem_of(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(long_path(file), ec);
  if (status.type() == std::filesystem::file_type::directory) return "it is a folder";
  if (status.type() == std::filesystem::file_type::not_found) return "it is a link to nothing";
  if (status.type() != std::filesystem::file_type::regular) return "it is not a file";
  errno = 0;
  std::ifstream in(long_path(file), std::ios::binary);
  if (!in.is_open()) {
    const int code = errno;
    return code != 0 ? "it cannot be read (" + std::generic_category().message(code) + ")" : "it cannot be read";
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return "it cannot be read";
  if (bytes.empty()) return "it is empty";
  // yt-dlp reads the file as UTF-8 without a byte-order mark: a mark hides the first line's header, and a
  // byte that is not UTF-8 ends the reading.
  if (bytes.starts_with("\xEF\xBB\xBF")) return "it starts with a byte-order mark; save it as UTF-8 without one";
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) return "it is in UTF-16; save it as UTF-8";
  std::size_t line_number = 1;
  for (std::size_t start = 0; start < bytes.size(); ++line_number) {
    const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
    const std::string_view line = std::string_view(bytes).substr(start, end - start);
    if (valid_utf8(line) != line) return "line " + std::to_string(line_number) + " is not UTF-8 text";
    start = end + 1;
  }
  // The first line Python's cookie reader, and so yt-dlp, requires, from its first character.
  if (!bytes.starts_with("# HTTP Cookie File") && !bytes.starts_with("# Netscape HTTP Cookie File"))
    return "it does not look like a Netscape format cookies file";
  return {};
}

}  // namespace

std::optional<std::filesystem::path> cookies_file(const std::filesystem::path& folder) {
  if (folder.empty()) return std::nullopt;
  const std::filesystem::path file = folder / cookies_file_name;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(long_path(file), ec)) || !problem_of(file).empty())
    return std::nullopt;
  return file;
}

std::optional<std::string> cookies_file_problem(const std::filesystem::path& folder) {
  if (folder.empty()) return std::nullopt;
  const std::filesystem::path file = folder / cookies_file_name;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(long_path(file), ec))) return std::nullopt;
  std::string problem = problem_of(file);
  if (problem.empty()) return std::nullopt;
  return problem;
}

}  // namespace songcrate

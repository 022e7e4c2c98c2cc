#include "tools/cookies.h"

#include <cerrno>
#include <fstream>
#include <system_error>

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
  std::string first_line;
  if (!in || !std::getline(in, first_line)) {
    if (!in.is_open()) {
      const int code = errno;
      return code != 0 ? "it cannot be read (" + std::generic_category().message(code) + ")" : "it cannot be read";
    }
    return "it is empty";
  }
  // The first line Python's cookie reader, and so yt-dlp, requires.
  if (first_line.find("# HTTP Cookie File") == std::string::npos &&
      first_line.find("# Netscape HTTP Cookie File") == std::string::npos)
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

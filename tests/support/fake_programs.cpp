#include "support/fake_programs.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#endif

#include "support/files.h"

namespace songcrate::test {

void write_fake_program(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
  const auto file = folder / name;
  write_file(file, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

std::filesystem::path program_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string list = path ? path : "";
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::filesystem::path candidate = std::filesystem::path(list.substr(start, end - start)) / name;
    if (end > start && std::filesystem::exists(candidate)) return candidate;
    start = end + 1;
  }
  return {};
}

std::pair<std::string, std::string> path_with_first(const std::filesystem::path& folder) {
  const char* path = std::getenv("PATH");
  return {"PATH", folder.string() + (path ? ":" + std::string(path) : "")};
}

#ifndef _WIN32
bool process_is_dead(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close_paren = text.rfind(')');
  return close_paren == std::string::npos || (close_paren + 2 < text.size() && text[close_paren + 2] == 'Z');
}
#endif

}  // namespace songcrate::test

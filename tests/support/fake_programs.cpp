#include "support/fake_programs.h"

#include <cstdlib>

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

}  // namespace songcrate::test

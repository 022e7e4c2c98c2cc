#include "support/fake_programs.h"

#include <cstdlib>

#include "support/files.h"

namespace songcrate::test {

void write_fake_program(const std::filesystem::path& folder, const std::string& name, const std::string& body) {
  const auto file = folder / name;
  write_file(file, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_all);
}

std::pair<std::string, std::string> path_with_first(const std::filesystem::path& folder) {
  const char* path = std::getenv("PATH");
  return {"PATH", folder.string() + (path ? ":" + std::string(path) : "")};
}

}  // namespace songcrate::test

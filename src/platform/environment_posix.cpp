#include <cstdlib>
#include <system_error>

#include "platform/environment.h"

namespace songcrate {

std::filesystem::path application_folder() {
  std::error_code ec;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return executable.parent_path();
}

std::optional<std::string> environment_variable(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

std::optional<std::string> search_path() { return environment_variable("PATH"); }

bool set_search_path(const std::string& value) { return ::setenv("PATH", value.c_str(), 1) == 0; }

std::filesystem::path installer_links_folder() { return {}; }

}  // namespace songcrate

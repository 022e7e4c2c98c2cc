#include "support/environment.h"

#include <cstdlib>

namespace songcrate::test {

std::optional<std::string> environment_value(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void set_environment_value(const std::string& name, const std::optional<std::string>& value) {
#ifdef _WIN32
  _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
#endif
}

EnvironmentOverride::EnvironmentOverride(const EnvironmentValues& values) {
  for (const auto& [name, value] : values) {
    saved.emplace_back(name, environment_value(name));
    set_environment_value(name, value);
  }
}

EnvironmentOverride::~EnvironmentOverride() {
  // Backwards, so a name given twice ends with the value it had before the first.
  for (auto entry = saved.rbegin(); entry != saved.rend(); ++entry) set_environment_value(entry->first, entry->second);
}

const EnvironmentValues& dead_proxy_environment() {
  // Port 9 (discard) has no listener on a test machine; both spellings, since programs read one or the other.
  static const std::string proxy = "http://127.0.0.1:9";
  static const EnvironmentValues values = {
      {"http_proxy", proxy},  {"HTTP_PROXY", proxy},  {"https_proxy", proxy}, {"HTTPS_PROXY", proxy},
      {"all_proxy", proxy},   {"ALL_PROXY", proxy},   {"no_proxy", "127.0.0.1,localhost"},
      {"NO_PROXY", "127.0.0.1,localhost"},
      // The program asks SponsorBlock itself, a server no proxy setting turns away from the internet.
      {"SONGCRATE_SPONSORBLOCK", "off"},
  };
  return values;
}

const EnvironmentValues& offline_environment() {
  static const EnvironmentValues values = [] {
    EnvironmentValues all = dead_proxy_environment();
    all.emplace_back("SONGCRATE_UPDATE", "off");
    // The program's built-in ffmpeg archive lies on the internet: a run fetches one only from a test's server.
    all.emplace_back("SONGCRATE_FFMPEG_ARCHIVE_URL", "off");
    return all;
  }();
  return values;
}

}  // namespace songcrate::test

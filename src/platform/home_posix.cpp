#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/home.h"

namespace songcrate {

std::filesystem::path home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  // A process started without HOME (a service, a bare cron job) still has a home in the password database.
  if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return {};
}

std::filesystem::path local_app_data_folder() { return {}; }

}  // namespace songcrate

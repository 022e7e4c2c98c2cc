#include "platform/long_path.h"

namespace songcrate {

std::filesystem::path native_long_path(const std::filesystem::path& path) {
  return path;
}

}  // namespace songcrate

#include "platform/long_path.h"

#include <utility>

namespace songcrate {

namespace {

LongPathMapping& mapping() {
  static LongPathMapping stand_in;
  return stand_in;
}

}  // namespace

std::filesystem::path long_path(const std::filesystem::path& path) {
  const LongPathMapping& stand_in = mapping();
  return stand_in ? stand_in(path) : native_long_path(path);
}

void set_long_path_mapping(LongPathMapping stand_in) {
  mapping() = std::move(stand_in);
}

}  // namespace songcrate

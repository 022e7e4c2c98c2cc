#include "platform/file_names.h"

namespace songcrate {

bool device_names_reserved() {
  return false;
}

const char* native_line_ending() {
  return "\n";
}

FileNameUnit file_name_unit() {
  return FileNameUnit::byte;
}

}  // namespace songcrate

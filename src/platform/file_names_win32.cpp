#include "platform/file_names.h"

namespace songcrate {

bool device_names_reserved() {
  return true;
}

const char* native_line_ending() {
  return "\r\n";
}

FileNameUnit file_name_unit() {
  return FileNameUnit::utf16_unit;
}

}  // namespace songcrate

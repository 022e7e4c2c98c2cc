#include "platform/file_names.h"

namespace songcrate {

bool device_names_reserved() {
  return false;
}

FileNameUnit file_name_unit() {
  return FileNameUnit::byte;
}

}  // namespace songcrate

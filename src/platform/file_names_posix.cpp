#include "platform/file_names.h"

namespace songcrate {

bool device_names_reserved() {
  return false;
}

}  // namespace songcrate

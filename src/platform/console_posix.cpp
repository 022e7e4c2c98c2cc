#include <cstdlib>

#include "driver/driver.h"

namespace songcrate {

void clear_console() {
  [[maybe_unused]] int ignored = std::system("clear");
}

}  // namespace songcrate

#include "driver/driver.h"

namespace songcrate {

void run_driver() {}

}  // namespace songcrate

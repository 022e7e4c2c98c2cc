// Entry point: one console run of the Songcrate creator.
#include "driver/driver.h"

int main() {
  songcrate::run_driver();
  return 0;
}

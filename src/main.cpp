// Entry point: one console run of the Songcrate creator.
#include "driver/driver.h"
#include "platform/console.h"

int main() {
  songcrate::prepare_console();
  songcrate::run_driver();
  return 0;
}

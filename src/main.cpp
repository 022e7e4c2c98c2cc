// Entry point: one console run of the Songcrate creator.
#include "common/run_context.h"
#include "driver/driver.h"
#include "platform/open_files.h"
#include "platform/terminal.h"

int main() {
  songcrate::prepare_console();
  // A first run of a long playlist holds every song's part open while the pack is joined.
  songcrate::raise_open_file_limit();
  const songcrate::RunContext context{songcrate::settings_from_environment(songcrate::built_in_settings()),
                                      songcrate::console_reporter()};
  songcrate::run_driver(context);
  return 0;
}

// The run driver: the console dialogue and the fixed order of the stages.
#pragma once

namespace songcrate {

// Leads one run from the banner to the exit prompt; every failure is reported on the console.
void run_driver();

}  // namespace songcrate

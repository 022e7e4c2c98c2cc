// The run driver: the console dialogue and the fixed order of the stages.
#pragma once

#include "common/run_context.h"

namespace songcrate {

// Leads one run from the banner to the exit prompt; every failure is reported on the console.
void run_driver(const RunContext& context);

}  // namespace songcrate

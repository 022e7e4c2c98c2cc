// The run driver: the console dialogue and the fixed order of the stages.
#pragma once

#include <filesystem>
#include <string>

#include "common/run_context.h"

namespace songcrate {

// Makes the pack named `playlist_name` in the mods folder `mods`, from the playlist whose address it asks for
// through context.out; every failure is reported there, and an exception from a lower function passes on.
void build_pack(const RunContext& context, const std::string& playlist_name, const std::filesystem::path& mods);

// Leads one run from the banner to the exit prompt; every failure is reported on the console.
void run_driver(const RunContext& context);

}  // namespace songcrate

// The run driver: the console dialogue and the fixed order of the stages.
#pragma once

#include <filesystem>
#include <string>

#include "acquire/audio_pass.h"
#include "acquire/rate_limit_wait.h"
#include "common/run_context.h"
#include "base/types.h"

namespace songcrate {

// Makes the pack named `playlist_name` in the mods folder `mods`, from the playlist whose address it asks for
// through context.out, waiting out YouTube's rate limit by `clock` when offered and accepted; every failure
// is reported there, and an exception from a lower function passes on.
void build_pack(const RunContext& context, const std::string& playlist_name, const std::filesystem::path& mods,
                const WaitClock& clock = system_wait_clock());

// Each fetched song's last step: its MP3, bass track and amplitude file are compressed into a part of its own
// in the staging folder as soon as they are made, so that the archive at the end only copies them, removing
// the part once copied; the song's own files then go. Its cover stays out of the part: the archive takes it
// from the bytes the covers pass received. A song whose part fails keeps its files, and the archive
// compresses them itself.
FinishSong pack_song_part(const PackPaths& paths);

// Leads one run from the banner to the exit prompt; every failure is reported on the console.
void run_driver(const RunContext& context);

}  // namespace songcrate

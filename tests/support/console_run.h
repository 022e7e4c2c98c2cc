// Runs the real songcrate executable with a temporary home folder and piped input, for transcript tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.h"

namespace songcrate::test {

// Console texts that several transcripts share.
inline const std::string rule(60, '=');
inline const std::string name_prompt = "Enter playlist name: ";
inline const std::string exit_prompt = "\nPress Enter to exit...";

struct ConsoleRun {
  std::string output;  // everything written to standard output
  int exit_code = -1;
};

// Runs `executable` (the program as built) with HOME set to `home`, TERM unset (so clearing the console
// writes nothing to standard output), extra environment entries, and `input` on standard input (no input
// at all when nullopt gives an immediately closed stream).
ConsoleRun run_songcrate(const std::filesystem::path& home, const std::string& input,
                         const std::vector<std::pair<std::string, std::string>>& environment = {},
                         const std::string& executable = SONGCRATE_EXE);

// run_songcrate with a fake `deno` first on PATH, so the start-up checks pass on a system without that
// JavaScript runtime, and the output without the warning about an out-of-date yt-dlp, which depends on the
// installed version and today's date.
ConsoleRun run_songcrate_checked(const std::filesystem::path& home, const std::string& input);

// Runs the Windows executable `exe` under wine, in the wine prefix `wine_prefix` (created on first use, with
// its own Windows user profile), with `input` on standard input; -1 as exit code when wine could not start.
ConsoleRun run_under_wine(const std::filesystem::path& wine_prefix, const std::filesystem::path& exe,
                          const std::string& input);

// The home folder of the Windows user in a wine prefix that has run a program (empty when there is none).
std::filesystem::path wine_user_profile(const std::filesystem::path& wine_prefix);

}  // namespace songcrate::test

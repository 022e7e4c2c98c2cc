// Runs the real songcrate executable with a temporary home folder and piped input, for transcript tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/run_context.h"

#include "support/files.h"

namespace songcrate::test {

// Console texts that several transcripts share.
inline const std::string rule(60, '=');
inline const std::string name_prompt = "Enter playlist name: ";
inline const std::string exit_prompt = "\nPress Enter to exit...";
// The banner and what the tool will do, up to the first prompt.
inline const std::string welcome = rule + "\n   BeamNG Songcrate Creator v1.0\n   Made by Veltrano\n\n"
                                   "   Only for Veltrano and Kormeliss Mods\n" + rule + "\n\nThis tool will:\n"
                                   "  1. Download your YouTube Music playlist\n  2. Create Subwoofer data\n"
                                   "  3. ZIP the songcrate for BeamNG\n\nPress Enter to continue...\n";
// The start-up checks when they install the JavaScript runtime as `package` and find ffmpeg.
inline std::string checks_installing(const std::string& package) {
  return "\nChecking dependencies...\nInstalling required packages...\nInstalling " + package +
         "... Done\n\nChecking for ffmpeg...\nffmpeg found\n";
}

// The game's mods folder where a run of the program finds it: in the fake home that run_songcrate gives a
// natively run game, and in a wine prefix's profile, where no game has been installed.
std::filesystem::path native_mods_in(const std::filesystem::path& home);
std::filesystem::path windows_mods_in(const std::filesystem::path& profile);
// The line saying so right after "Creating songcrate: «name»", with its line end.
std::string native_game_line(const std::filesystem::path& home);
std::string no_game_line_under_wine(const std::filesystem::path& profile);

struct ConsoleRun {
  std::string output;  // everything written to standard output
  int exit_code = -1;
};

// Runs `executable` (the program as built) with HOME set to `home`, TERM unset (so clearing the console
// writes nothing to standard output), extra environment entries, and `input` on standard input (no input
// at all when nullopt gives an immediately closed stream). The home gets the user folder of a game run
// natively (XDG_DATA_HOME and SONGCRATE_MODS_FOLDER unset), so the pack goes to native_mods_in(home).
ConsoleRun run_songcrate(const std::filesystem::path& home, const std::string& input,
                         const std::vector<std::pair<std::string, std::string>>& environment = {},
                         const std::string& executable = SONGCRATE_EXE);

// run_songcrate with a fake `deno` first on PATH, so the start-up checks pass on a system without that
// JavaScript runtime, and the output without the warning about an out-of-date yt-dlp, which depends on the
// installed version and today's date. Extra environment entries as run_songcrate takes them.
ConsoleRun run_songcrate_checked(const std::filesystem::path& home, const std::string& input,
                                 const std::vector<std::pair<std::string, std::string>>& environment = {});

// Sets the text value `value` of the registry key `key` (as "HKCU\\SOFTWARE\\...") in the wine prefix
// `wine_prefix`, created on first use, through wine's own reg tool; reg's exit code, -1 when wine could not
// start.
int set_wine_registry_text(const std::filesystem::path& wine_prefix, const std::string& key, const std::string& value,
                           const std::string& text);

// Runs the Windows executable `exe` under wine, in the wine prefix `wine_prefix` (created on first use, with
// its own Windows user profile), with `input` on standard input and extra environment entries; -1 as exit
// code when wine could not start.
ConsoleRun run_under_wine(const std::filesystem::path& wine_prefix, const std::filesystem::path& exe,
                          const std::string& input,
                          const std::vector<std::pair<std::string, std::string>>& environment = {});

// One answer typed at the terminal: `typed` (Enter is "\r", as a terminal sends it) once `shown` has
// appeared after what came before it.
struct TypedAnswer {
  std::string shown;
  std::string typed;
};

// Runs the Windows executable `exe` under wine in a pseudo-terminal of 120 columns, where wine draws its
// console with escape sequences, in the wine prefix `wine_prefix` with a UTF-8 locale and extra
// environment entries, typing the answers in order. The output is everything the terminal received; -1 as
// exit code when wine could not start or was still running after five minutes (it is then killed).
ConsoleRun run_under_wine_in_terminal(const std::filesystem::path& wine_prefix, const std::filesystem::path& exe,
                                      const std::vector<TypedAnswer>& answers,
                                      const std::vector<std::pair<std::string, std::string>>& environment = {});

// The lines a terminal shows for its output, in the order drawn: escape sequences left out but a cursor
// move to the right kept as that many blanks (wine's console draws a blank before the end of the line
// that way), and every CR or LF ending a line; empty lines are left out, and a line drawn twice appears
// twice.
std::vector<std::string> terminal_lines(const std::string& output);

// The Windows form (Z: drive, backslashes) of a path of this machine, as a program under wine sees it.
std::string wine_path(const std::filesystem::path& path);

// The environment of a run under wine whose outside programs are the Windows stand-ins in `standins`
// (first on PATH), answering from the fixture file `fixture` (see tests/support/windows_standin.cpp), and
// which trusts the suite's loopback certificate.
std::vector<std::pair<std::string, std::string>> standin_environment(const std::filesystem::path& standins,
                                                                     const std::filesystem::path& fixture);

// The text as a Windows program writes it through a text-mode stream: every line break as CR LF.
std::string with_crlf(const std::string& text);

// The home folder of the Windows user in a wine prefix that has run a program (empty when there is none).
std::filesystem::path wine_user_profile(const std::filesystem::path& wine_prefix);

}  // namespace songcrate::test

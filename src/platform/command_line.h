// Windows command lines: the one text a child receives, quoted so its C runtime splits it back into the arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace songcrate {

// The argument as one command-line word by CommandLineToArgvW's rules (quoted only when it must be); never fails.
std::string quote_windows_argument(std::string_view argument);

// The program path (always quoted; a Windows path holds no quote) and the quoted arguments, blank-separated;
// never fails.
std::string build_windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace songcrate

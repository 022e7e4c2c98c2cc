// Stand-ins for outside programs: small shell scripts in a folder that a test puts on PATH.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

namespace songcrate::test {

// Writes the executable script «folder»/«name» with `body` after a "#!/bin/sh" line, creating the folder.
void write_fake_program(const std::filesystem::path& folder, const std::string& name, const std::string& body);

// The program `name` as this process's PATH finds it; empty when none does (a stand-in can then wrap it).
std::filesystem::path program_on_path(const std::string& name);

// The PATH entry for a child that finds `folder` first and then this process's own PATH.
std::pair<std::string, std::string> path_with_first(const std::filesystem::path& folder);

#ifndef _WIN32
// True when the process is gone, or is only a zombie waiting for whoever inherited it to reap it (a container's
// first process may never do so).
bool process_is_dead(long pid);
#endif

}  // namespace songcrate::test

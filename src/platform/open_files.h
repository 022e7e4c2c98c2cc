// How many files the process may hold open at once, where the system sets a limit that a long run can meet.
#pragma once

#include <cstddef>

namespace songcrate {

// Raises the process's own (soft) limit of open files towards the most the system allows it (the hard
// limit, up to 65536), so that a run joining a thousand songs' parts is not stopped by the usual 1024; does
// nothing where there is no such limit or it cannot be raised. Never fails.
void raise_open_file_limit();

// How many files the process may hold open at once now, counted up to 65536 (or a larger number where the
// system sets no limit a run could meet). Never fails.
std::size_t open_file_limit();

}  // namespace songcrate

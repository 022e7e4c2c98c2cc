// The time of day as the user's own clock shows it.
#pragma once

#include <chrono>
#include <string>

namespace songcrate {

// `when` as "HH:MM" in the local time zone; "--:--" when the platform cannot convert it.
std::string local_clock_text(std::chrono::system_clock::time_point when);

}  // namespace songcrate

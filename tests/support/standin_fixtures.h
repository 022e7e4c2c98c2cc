// Fixtures for the Windows stand-ins of a run under wine (tests/support/windows_standin.cpp): what a
// playlist gives, and copies of a stand-in that answer differently from the fixture file.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace songcrate::test {

// The fixture entries of the playlist at `address` ("Stall", id PLstall) whose one video, s1 ("Slow"), is
// delivered from `song` by a download that never ends, holding its partial file open.
nlohmann::json stalled_playlist(const std::string& address, const std::filesystem::path& song);

// A copy of the stand-in program `program` (its bytes) that carries `entries`, which take the place of the
// fixture file's for that copy.
std::string with_own_entries(const std::string& program, const nlohmann::json& entries);

}  // namespace songcrate::test

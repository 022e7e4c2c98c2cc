// The YouTube cookies the user may hand every extractor run: a cookies.txt in the program's own folder.
#pragma once

#include <filesystem>
#include <optional>

namespace songcrate {

// The cookies file (Netscape format) in `folder`, the program's own, when the user has put one there;
// nothing when there is none or `folder` is empty.
std::optional<std::filesystem::path> cookies_file(const std::filesystem::path& folder);

}  // namespace songcrate

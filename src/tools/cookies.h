// The YouTube cookies the user may hand every extractor run: a cookies.txt in the program's own folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace songcrate {

// The cookies file (Netscape format) in `folder`, the program's own, when the user has put one there that
// yt-dlp can use; nothing when there is none, it cannot be used (see cookies_file_problem) or `folder` is
// empty.
std::optional<std::filesystem::path> cookies_file(const std::filesystem::path& folder);

// Why the cookies.txt in `folder` cannot be used (a folder, a link to nothing, unreadable, empty, not UTF-8
// text without a byte-order mark, not in Netscape format), for "Not using «path»: «reason»"; nothing when there is none or it can be used.
std::optional<std::string> cookies_file_problem(const std::filesystem::path& folder);

// The name of the cookies file in the program's folder.
inline constexpr const char* cookies_file_name = "cookies.txt";

}  // namespace songcrate

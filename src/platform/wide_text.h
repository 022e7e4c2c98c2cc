// Windows only: UTF-8 text to and from the UTF-16 the system's wide functions take.
#pragma once

#ifdef _WIN32

#include <string>
#include <string_view>

namespace songcrate {

// UTF-16 of UTF-8 text; an invalid byte becomes U+FFFD.
std::wstring utf8_to_wide(std::string_view text);

// UTF-8 of UTF-16 text; an unpaired surrogate becomes U+FFFD.
std::string wide_to_utf8(std::wstring_view text);

}  // namespace songcrate

#endif

// JSON text the program writes itself, laid out by hand so that its files and records read the same in every
// version.
#pragma once

#include <string>

namespace songcrate {

// The text as one JSON string, every non-ASCII character as a \u escape (lower-case hex, surrogate pairs),
// DEL escaped and "/" kept; cannot fail (invalid UTF-8 bytes come out as U+FFFD).
std::string json_string(const std::string& text);

}  // namespace songcrate

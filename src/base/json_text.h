// JSON text the program writes itself, laid out by hand so that its files and records read the same in every
// version, and the mending of JSON text others write before it is read.
#pragma once

#include <string>
#include <string_view>

namespace songcrate {

// The text as one JSON string, every non-ASCII character as a \u escape (lower-case hex, surrogate pairs),
// DEL escaped and "/" kept; cannot fail (invalid UTF-8 bytes come out as U+FFFD).
std::string json_string(const std::string& text);

// The JSON text with every \u escape of a lone UTF-16 surrogate (a high one not followed by a low one, or a
// low one alone) made \ufffd, so that a strict reader takes it; cannot fail, and other text comes back as
// it was.
std::string json_lone_surrogates_replaced(std::string_view text);

}  // namespace songcrate

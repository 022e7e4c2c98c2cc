#include "base/json_text.h"

#include <nlohmann/json.hpp>

namespace songcrate {

// nlohmann's ASCII-only form of a lone string already has exactly these escapes; only whole objects and
// arrays are laid out by hand, by the callers.
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

namespace {

// The UTF-16 unit of the \u escape at `at`, or -1 when no complete one starts there.
long escaped_unit_at(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_high_surrogate(long unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(long unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

// YouTube titles do carry lone surrogates, and yt-dlp writes them as escapes that a strict reader refuses
// with the whole text around them. A backslash only ever stands inside a string, so the escapes can be
// walked without following the strings themselves.
std::string json_lone_surrogates_replaced(std::string_view text) {
  constexpr std::size_t escape_size = 6;  // \uXXXX
  constexpr std::string_view replacement = "\\ufffd";
  std::string mended;
  mended.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t backslash = text.find('\\', i);
    if (backslash == std::string_view::npos) break;
    mended.append(text.substr(i, backslash - i));
    i = backslash;
    const long unit = escaped_unit_at(text, i);
    if (unit < 0) {
      // Any other escape, a backslash escaped itself among them, is two characters long.
      mended.append(text.substr(i, 2));
      i += 2;
    } else if (is_high_surrogate(unit) && is_low_surrogate(escaped_unit_at(text, i + escape_size))) {
      mended.append(text.substr(i, 2 * escape_size));
      i += 2 * escape_size;
    } else {
      mended.append(is_high_surrogate(unit) || is_low_surrogate(unit) ? replacement : text.substr(i, escape_size));
      i += escape_size;
    }
  }
  if (i < text.size()) mended.append(text.substr(i));
  return mended;
}

}  // namespace songcrate

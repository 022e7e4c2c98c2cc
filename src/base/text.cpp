#include "base/text.h"

#include <utf8proc.h>

#include <vector>

namespace songcrate {

namespace {

struct Decoded {
  char32_t code_point;  // U+FFFD stand-in for an invalid byte
  std::size_t length;   // bytes taken
  bool valid;
};

Decoded decode_at(std::string_view text, std::size_t pos) {
  utf8proc_int32_t cp = 0;
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &cp);
  if (n <= 0) return {0xFFFD, 1, false};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n), true};
}

void append_utf8(std::string& out, char32_t cp) {
  utf8proc_uint8_t buffer[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

bool is_white_space(char32_t code_point) {
  auto cp = static_cast<utf8proc_int32_t>(code_point);
  if (!utf8proc_codepoint_valid(cp)) return false;
  if (utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS) return true;
  auto bidi = utf8proc_get_property(cp)->bidi_class;
  return bidi == UTF8PROC_BIDI_CLASS_WS || bidi == UTF8PROC_BIDI_CLASS_B || bidi == UTF8PROC_BIDI_CLASS_S;
}

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto d = decode_at(text, begin);
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  // Scan forward so multi-byte characters are read whole; remember where the last non-blank ends.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < text.size();) {
    auto d = decode_at(text, pos);
    pos += d.length;
    if (!d.valid || !is_white_space(d.code_point)) end = pos;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string first_code_points(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) pos += decode_at(text, pos).length;
  return std::string(text.substr(0, pos));
}

std::size_t code_point_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) pos += decode_at(text, pos).length;
  return count;
}

std::string remove_characters(std::string_view text, std::string_view characters) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (characters.find(c) == std::string_view::npos) out.push_back(c);
  return out;
}

namespace {

// C0 and C1 controls (C1 holds the terminal's single-character CSI), DEL, and the bidirectional embeddings,
// overrides and isolates, which can make a name read backwards ("gnp.exe" shown as "exe.png").
bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

}  // namespace

std::string remove_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_at(text, pos);
    if (!d.valid || !is_control(d.code_point)) out.append(text.substr(pos, d.length));
    pos += d.length;
  }
  return out;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_at(text, pos);
    if (d.valid)
      out.append(text.substr(pos, d.length));
    else
      out.append(replacement_character);
    pos += d.length;
  }
  return out;
}

std::string file_text_utf8(std::string_view bytes) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
  if (bytes.starts_with("\xEF\xBB\xBF")) return valid_utf8(bytes.substr(3));
  const bool little = bytes.starts_with("\xFF\xFE") || (bytes.size() >= 2 && byte(1) == 0 && byte(0) != 0);
  const bool big = bytes.starts_with("\xFE\xFF");
  if (!little && !big) return valid_utf8(bytes);
  const std::size_t start = bytes.starts_with("\xFF\xFE") || big ? 2 : 0;
  const auto unit = [&](std::size_t at) -> char32_t {
    return little ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1);
  };
  std::string text;
  for (std::size_t at = start; at < bytes.size(); at += 2) {
    if (at + 1 >= bytes.size()) {
      append_utf8(text, 0xFFFD);  // half a unit
      break;
    }
    const char32_t first = unit(at);
    if (first >= 0xD800 && first <= 0xDBFF && at + 3 < bytes.size()) {
      const char32_t second = unit(at + 2);
      if (second >= 0xDC00 && second <= 0xDFFF) {
        append_utf8(text, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        at += 2;
        continue;
      }
    }
    append_utf8(text, first >= 0xD800 && first <= 0xDFFF ? 0xFFFD : first);
  }
  return text;
}

std::string clean_filename(std::string_view title) {
  std::string cleaned = remove_characters(remove_control_characters(title), song_name_forbidden_characters);
  for (char& c : cleaned)
    if (c == ' ') c = '_';
  return trim(cleaned);
}

std::string console_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_at(text, pos);
    // A stray byte of 0x80-0x9F is itself a C1 control to a terminal that is not reading UTF-8.
    if (!d.valid || is_control(d.code_point))
      out.append(replacement_character);
    else
      out.append(text.substr(pos, d.length));
    pos += d.length;
  }
  return out;
}

std::string one_line(std::string_view text, std::size_t longest) {
  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_at(text, pos);
    const bool blank = d.valid && (d.code_point == ' ' || d.code_point == '\t' || d.code_point == '\n' ||
                                   d.code_point == '\r');
    if (blank) {
      if (!spaced.empty() && spaced.back() != ' ') spaced.push_back(' ');
    } else if (d.valid && !is_control(d.code_point)) {
      spaced.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
  std::string line = trim(spaced);
  if (code_point_count(line) <= longest) return line;
  return trim(first_code_points(line, longest)) + "...";
}

std::string last_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < count) {
    const std::size_t start = text.find_last_of('\n', text.size() - 1);
    const std::string_view line = start == std::string_view::npos ? text : text.substr(start + 1);
    text = start == std::string_view::npos ? std::string_view{} : text.substr(0, start);
    if (!trim(line).empty()) lines.push_back(line);
  }
  std::string joined;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (!joined.empty()) joined += '\n';
    joined.append(*line);
  }
  return joined;
}

std::size_t utf16_unit_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto d = decode_at(text, pos);
    count += d.valid && d.code_point > 0xFFFF ? 2 : 1;
    pos += d.length;
  }
  return count;
}

bool is_reserved_device_name(std::string_view name) {
  // Windows ignores what follows the first full stop, and blanks before it.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper.push_back((c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
  for (const char* device : {"CON", "PRN", "AUX", "NUL"})
    if (upper == device) return true;
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return false;
  const std::string_view number = std::string_view(upper).substr(3);
  // Windows counts the superscript digits one to three as port numbers too.
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xC2\xB9" ||
         number == "\xC2\xB2" || number == "\xC2\xB3";
}

std::string hex_text(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 0x0f];
  }
  return text;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    auto d = decode_at(text, pos);
    if (d.valid)
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.code_point))));
    else
      out.push_back(text[pos]);
    pos += d.length;
  }
  return out;
}

std::filesystem::path utf8_path(std::string_view text) {
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string path_utf8(const std::filesystem::path& path) {
  auto u8 = path.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

}  // namespace songcrate

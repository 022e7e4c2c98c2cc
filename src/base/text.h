// UTF-8 text helpers: the program's white-space trim, code-point cuts and song file names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace songcrate {

// True for a code point of general category Zs or bidirectional class WS, B or S.
bool is_white_space(char32_t code_point);

// The text without white space at either end; invalid UTF-8 bytes count as non-blank.
std::string trim(std::string_view text);

// The first `count` code points of the text (all of it when shorter); never splits a character.
std::string first_code_points(std::string_view text, std::size_t count);

// Number of code points in the text; an invalid byte counts as one.
std::size_t code_point_count(std::string_view text);

// The text with every occurrence of each character of `characters` (ASCII) removed.
std::string remove_characters(std::string_view text, std::string_view characters);

// Number of UTF-16 units the text takes (two for a code point past U+FFFF); an invalid byte counts as one.
std::size_t utf16_unit_count(std::string_view text);

// The text without control characters, which no file name may hold: C0 and C1 controls, U+007F, and the
// bidirectional embeddings, overrides and isolates (U+202A-U+202E, U+2066-U+2069). Invalid bytes stay.
std::string remove_control_characters(std::string_view text);

// The text with each invalid UTF-8 byte replaced by U+FFFD; valid text comes back as it was.
std::string valid_utf8(std::string_view text);

// A settings file's bytes as UTF-8 text, read as Windows programs write such files: UTF-8 with or without a
// byte-order mark, or UTF-16 with one (either byte order), or little-endian UTF-16 without one when the
// second byte is zero. What cannot be read becomes U+FFFD; never fails.
std::string file_text_utf8(std::string_view bytes);

// What a typed pack name may not hold: the characters Windows refuses in file names, and the full stop. The
// apostrophe stays, since the typed name is also the playlist's name the game shows ("Tom's Mix").
inline constexpr std::string_view pack_name_forbidden_characters = "<>:\"|?*\\/.";

// What a song file name may not hold: the pack name's list and the apostrophe too, since a song's name is
// made from a title nobody chose for a file name and is never shown as it stands.
inline constexpr std::string_view song_name_forbidden_characters = "<>:\"|?*\\/'.";

// Song file name of a title: control characters and <>:"|?*\/'. removed, blanks made underscores, then
// trimmed.
std::string clean_filename(std::string_view title);

// The text with each control character (as remove_control_characters counts them) and each invalid byte
// shown as U+FFFD, so that outside text printed to the console cannot move the cursor, retitle the window,
// clear the screen or turn a name around.
std::string console_text(std::string_view text);

// Another program's words as one console line: line breaks and tabs made blanks, other control characters
// and invalid bytes dropped, runs of blanks made one, trimmed, and cut to `longest` code points with "..."
// where it was cut; never fails.
std::string one_line(std::string_view text, std::size_t longest);

// The last `count` lines of the text that hold more than blanks, in order, joined by line breaks; never
// fails.
std::string last_lines(std::string_view text, std::size_t count);

// True when Windows reserves the name for a device (CON, PRN, AUX, NUL, COM1-9, LPT1-9, also with an
// extension, in any letter case), whatever platform asks.
bool is_reserved_device_name(std::string_view name);

// The text lower-cased letter by letter (every script, by Unicode's simple mapping).
std::string to_lower(std::string_view text);

// The bytes as lower-case hexadecimal, two digits each (as checksum files write digests); never fails.
std::string hex_text(std::string_view bytes);

// A path from UTF-8 text, the same on every platform.
std::filesystem::path utf8_path(std::string_view text);

// UTF-8 text of a path, the same on every platform.
std::string path_utf8(const std::filesystem::path& path);

}  // namespace songcrate

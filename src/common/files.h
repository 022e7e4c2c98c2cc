// Whole-file writes for the stages, each written aside under a short temporary name and renamed into place,
// and whole-file reads of bounded size.
#pragma once

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace songcrate {

// Hands chunks of a file's content to the file being written; false once a chunk could not be written.
using FileSink = std::function<bool(std::string_view chunk)>;

// A short name in the same folder as `file` that no other writer picks ("~" and 16 hex digits), so that any
// final name the file system allows leaves room for it; never fails.
std::filesystem::path temporary_path_beside(const std::filesystem::path& file);

// Whether `name` is one temporary_path_beside gives; with `archive_suffix`, also such a name followed by the
// suffix libzip adds to the file it writes an archive into before renaming it ("." and six letters or digits,
// or on Windows "." and eight hex digits). A question, never a failure.
bool is_temporary_name(std::string_view name, bool archive_suffix = false);

// Removes the plain files directly in `folder` whose names is_temporary_name reads as temporary (with
// `archive_suffix` as there): what writes that were cut short left. Nothing else is touched, no folder, no
// link and nothing below. False, with the first file that stays and why in `error`, when the folder cannot be
// listed or such a file cannot be removed; a folder that is not there holds none.
[[nodiscard]] bool remove_temporary_files(const std::filesystem::path& folder, bool archive_suffix, std::string* error);

// Looks at a file written aside, complete and closed, before it takes its final name; false keeps it out.
using WrittenFileCheck = std::function<bool(const std::filesystem::path& written)>;

// Writes what `produce` hands to its sink into a temporary file beside `file`, then, when `check` (if given)
// accepts it, renames it onto `file`; false when `produce` gives false, a write fails, the check refuses the
// file or the rename fails, and then an earlier file stays as it was, no temporary file remains and `error`
// (when given) gets the reason, without the file's name.
[[nodiscard]] bool write_file_from(const std::filesystem::path& file, const std::function<bool(const FileSink&)>& produce,
                     const WrittenFileCheck& check = {}, std::string* error = nullptr);

// Writes the bytes to the file, replacing it as write_file_from does; false, with an earlier file left as
// it was and the system's reason in `error` (when given), when the file cannot be written.
[[nodiscard]] bool write_file_bytes(const std::filesystem::path& file, std::string_view bytes, std::string* error = nullptr);

// The file's bytes; nothing, with the reason in `error`, when it cannot be read or holds more than `limit`.
[[nodiscard]] std::optional<std::string> read_file_bytes(const std::filesystem::path& file, std::uintmax_t limit, std::string* error);


}  // namespace songcrate

// Unpacking a program from a downloaded archive within bounds: one regular file (no link, no folder) under a
// name that stays inside the archive's folder, no larger than a program can be and no more compressed than a
// program ever is, checked on what the archive declares and again on every chunk as it inflates.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/files.h"

namespace songcrate {

// The largest program unpacked: Deno and a static ffmpeg are a little over 100 MB.
inline constexpr std::uint64_t unpacked_program_limit = 300ull * 1024 * 1024;
// How many times its packed size a program may unpack to: executables pack to a third or so, while an
// archive made to fill the disk packs a thousand to one.
inline constexpr std::uint64_t unpacked_ratio_limit = 50;
// Below this, a member's ratio is not looked at: a few kB of zeros may well pack a hundred to one.
inline constexpr std::uint64_t unpacked_ratio_floor = 1024 * 1024;

// What one unpacking may take: the bounds above, lower in tests.
struct UnpackBounds {
  std::uint64_t size = unpacked_program_limit;
  std::uint64_t ratio = unpacked_ratio_limit;
};

// Why `unpacked` bytes of `member` (of `archive`), which packs to `packed` bytes, are more than the bounds
// allow (too large, or unpacked to more than `ratio` times `packed` once past the floor); nothing while they
// are within them. For every archive format's unpacking to check before and while it inflates.
std::optional<std::string> unpack_bound_crossed(std::uint64_t unpacked, std::uint64_t packed, const std::string& member,
                                                const std::string& archive, const UnpackBounds& bounds = {});

// True when an archive member's name stays inside the folder it is unpacked into: relative, with no ".."
// part, no drive and no backslash (which Windows reads as a separator); a question, never fails.
bool member_name_inside(std::string_view name);

// Picks the member to unpack by its name in the archive.
using MemberChoice = std::function<bool(std::string_view name)>;

// What unpacking a member gave: ok with found when its bytes went to the sink; ok without found when the
// archive holds no member `choice` accepts; not ok with the cause in `error` when the archive cannot be read
// or is damaged, the member is refused (not a regular file, a name outside the folder, past the bounds) or
// the sink refused a chunk (then `error` is empty: the cause is the sink's).
struct MemberUnpacked {
  bool ok = false;
  bool found = false;
  std::string error;
};

// Hands the first member of the ZIP archive `file` that `choice` accepts, in directory order, to `sink` chunk
// by chunk within `bounds`; `archive` names the archive in the causes ("«archive» cannot be read: …").
[[nodiscard]] MemberUnpacked unpack_zip_file_member(const std::filesystem::path& file, const std::string& archive,
                                                    const MemberChoice& choice, const FileSink& sink,
                                                    const UnpackBounds& bounds = {});

// The same for a ZIP archive held in memory.
[[nodiscard]] MemberUnpacked unpack_zip_bytes_member(std::string_view bytes, const std::string& archive,
                                                     const MemberChoice& choice, const FileSink& sink,
                                                     const UnpackBounds& bounds = {});

}  // namespace songcrate

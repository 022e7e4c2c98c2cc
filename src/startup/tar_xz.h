// Reading one program out of a tar archive compressed with xz, as Linux builds of programs are published: the
// stream is inflated with liblzma and the tar headers (ustar, GNU long names, pax paths) read here, so that
// no system tar or xz is needed. Built where liblzma is linked, that is everywhere but Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "common/files.h"

namespace songcrate {

// What one unpacking may take: the largest program, and how many times the archive's size its content may
// inflate to (executables pack to a third or so; an archive made to fill the disk packs a thousand to one).
struct TarBounds {
  std::uint64_t size = 300ull * 1024 * 1024;
  std::uint64_t ratio = 50;
};

// Picks the member to unpack by its name in the archive (a leading "./" taken off).
using TarMemberChoice = std::function<bool(std::string_view name)>;

// What unpacking gave: ok with found when the member's bytes went to the sink; ok without found when the
// archive holds no member `choice` accepts; not ok with the cause in `error` when the archive cannot be read
// or is damaged or cut short, the member chosen is refused (a link or anything but a regular file, a name
// outside the archive's folder, past the bounds) or the sink refused a chunk (then `error` is empty: the
// cause is the sink's).
struct TarMemberUnpacked {
  bool ok = false;
  bool found = false;
  std::string error;
};

// Hands the first member of the .tar.xz archive `file` that `choice` accepts, in archive order, to `sink`
// chunk by chunk within `bounds`; `archive` names the archive in the causes ("«archive» is damaged: …").
[[nodiscard]] TarMemberUnpacked unpack_tar_xz_member(const std::filesystem::path& file, const std::string& archive,
                                                     const TarMemberChoice& choice, const FileSink& sink,
                                                     const TarBounds& bounds = {});

}  // namespace songcrate

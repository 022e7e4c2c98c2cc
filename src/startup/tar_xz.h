// Reading one program out of a tar archive compressed with xz, as Linux builds of programs are published: the
// stream is inflated with liblzma and the tar headers (ustar, GNU long names, pax paths) read here, so that
// no system tar or xz is needed. Built where liblzma is linked, that is everywhere but Windows.
#pragma once

#include <filesystem>
#include <string>

#include "common/files.h"
#include "startup/program_archive.h"

namespace songcrate {

// Hands the first member of the .tar.xz archive `file` that `choice` accepts (its name with a leading "./"
// taken off), in archive order, to `sink` chunk by chunk within `bounds`, as the ZIP unpacking of
// program_archive.h does: a link or anything but a regular file, a name outside the folder or a size past
// the bounds is refused; the ratio is held on the whole stream as it inflates, since a tar member's packed
// size is not known. `archive` names the archive in the causes ("«archive» is damaged: …"); an archive cut
// short is damaged.
[[nodiscard]] MemberUnpacked unpack_tar_xz_member(const std::filesystem::path& file, const std::string& archive,
                                                  const MemberChoice& choice, const FileSink& sink,
                                                  const UnpackBounds& bounds = {});

}  // namespace songcrate

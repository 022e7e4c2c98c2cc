// Fetching a Windows build of ffmpeg: the archive is downloaded, checked against its digest, and its
// ffmpeg.exe placed in the application folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/console.h"

namespace songcrate {

// Where the build comes from and what it must hash to.
struct FfmpegArchive {
  std::string url;      // https address; empty where no build is published for this system
  std::string sha256;   // expected digest, hex
  std::string ca_file;  // PEM file of certificate authorities trusted instead of the system's; empty: the system's
};

// The progress text "\rDownloading: «percent»% («received MB»MB / «total MB»MB)" for a known total above
// zero; never fails.
std::string ffmpeg_progress_text(std::uint64_t received, std::uint64_t total);

// Downloads the archive and writes its first member ending in "bin/ffmpeg.exe" to «app_dir»/ffmpeg.exe
// (replaced whole, through a temporary file beside it); true when written, false after printing why not
// (nothing is written on any failure).
[[nodiscard]] bool download_ffmpeg(const Reporter& out, const std::filesystem::path& app_dir, const FfmpegArchive& archive);

}  // namespace songcrate

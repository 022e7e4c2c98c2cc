// Fetching a build of ffmpeg: the archive is downloaded, checked against its digest, and its ffmpeg placed in
// the program's own folder: a Windows build's ffmpeg.exe from a ZIP, a Linux build's ffmpeg from a .tar.xz.
#pragma once

#include <chrono>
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
  // A transfer slower than this many bytes a second over the window fails (a build is 150 MB: a crawling
  // server would hold the start for hours); zero: no rate is asked for.
  std::uint64_t least_rate = 0;
  std::chrono::milliseconds rate_window{30000};
};

// The progress text "\rDownloading: «percent»% («received MB»MB / «total MB»MB)" for a known total above
// zero; never fails.
std::string ffmpeg_progress_text(std::uint64_t received, std::uint64_t total);

// Downloads the archive and writes its ffmpeg into `folder` (replaced whole, through a temporary file beside
// it): from a ZIP, its first member ending in "bin/ffmpeg.exe" as ffmpeg.exe; from an address ending in
// .tar.xz, its "«folder»/bin/ffmpeg" or "«folder»/ffmpeg" as ffmpeg, once it has run here with -version (the
// archive goes through a temporary file in `folder` too, removed afterwards, and an interrupt removes what
// was written before the program ends). True when written, false after printing why not (nothing is written
// on any failure).
[[nodiscard]] bool download_ffmpeg(const Reporter& out, const std::filesystem::path& folder, const FfmpegArchive& archive);

}  // namespace songcrate

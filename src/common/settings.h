// Web addresses fixed when the program is built.
#pragma once

namespace songcrate {

// Video page address up to the video id ("…/watch?v=").
extern const char* const video_page_base;
// Thumbnail image address up to the video id ("…/vi/").
extern const char* const thumbnail_base;
// Address of the Windows ffmpeg build archive.
extern const char* const ffmpeg_archive_url;
// Expected SHA-256 of that archive, lower-case hex.
extern const char* const ffmpeg_archive_sha256;

}  // namespace songcrate

// The version, web addresses and the host's package installer, fixed when the program is built.
#pragma once

namespace songcrate {

// The program's version, as the banner shows it ("1.0").
extern const char* const program_version;
// Video page address up to the video id ("…/watch?v=").
extern const char* const video_page_base;
// Thumbnail image address up to the video id ("…/vi/").
extern const char* const thumbnail_base;
// Address of the Windows ffmpeg build archive; empty where no build is published for this system.
extern const char* const ffmpeg_archive_url;
// Expected SHA-256 of that archive, lower-case hex.
extern const char* const ffmpeg_archive_sha256;
// Certificate authorities (PEM file) that the ffmpeg download and the cover downloads trust instead of the
// system's; empty: the system's. Only test builds set one, for their loopback HTTPS servers.
extern const char* const https_ca_file;
// The package installer's command words before the package name, separated by blanks; empty: none.
extern const char* const package_installer;
// The installer's package names of yt-dlp and of the JavaScript runtime it needs (Deno).
extern const char* const extractor_package;
extern const char* const js_runtime_package;
// The command that updates yt-dlp on this system, as shown to the user.
extern const char* const extractor_update_command;

// Seconds an extractor run may print nothing before it is taken as hung and killed.
extern const long extractor_silence_limit_seconds;

}  // namespace songcrate

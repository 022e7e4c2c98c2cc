// Levelling songs: each song measured as EBU R128 does, then brought to the run's loudness by one linear gain
// in its conversion, never so far up that its peaks would clip.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/types.h"
#include "tools/ffmpeg.h"

namespace songcrate {

// The highest true peak, in dBTP, that a raised song's MP3 may reach: MP3 decoders and the game's player
// clip what goes above full scale, and the encoding itself adds overshoot.
inline constexpr double raised_peak_ceiling_dbtp = -1.0;

// A song measured at or below this loudness, in LUFS, is silence (or all but), which no gain should bring up.
inline constexpr double silent_below_lufs = -70.0;

// Why a song keeps its level, as its record says.
inline constexpr std::string_view unlevelled_off = "levelling is off";
inline constexpr std::string_view unlevelled_silent = "silent";

// The song's loudness with `cuts` taken out, and the gain that brings it to `target_lufs`: a loud song is
// lowered to the target, a quiet one raised only as far as its true peak stays below the ceiling above
// (with room for the encoding's overshoot). Given a `decoded` path, the measurement also leaves the audio it
// measured there (see ffmpeg_measure_loudness) for make_levelled_mp3; the caller removes it. No target
// (levelling off), silence or a failed measurement give no gain and the reason in the level's record; each
// ffmpeg run has `time_limit`. Never fails.
SongLevel measure_song_level(const std::filesystem::path& input, const std::vector<MediaSpan>& cuts,
                             std::optional<double> target_lufs,
                             std::chrono::milliseconds time_limit = ffmpeg_default_time_limit,
                             const std::filesystem::path& decoded = {});

// Makes `output` the MP3 of `input` (audio codec `codec`) with `cuts` taken out and the level's gain applied
// in one conversion, from the `decoded` audio measure_song_level left when there is such a file and the
// stream is not copied; a raised song whose MP3 comes out with its true peak above the ceiling is made again
// with that much less gain, and `level` then holds the gain applied (0 when an MP3 stream was copied). False
// with the conversion's reason, and no output, as ffmpeg_to_mp3 fails; each ffmpeg run has `time_limit`.
[[nodiscard]] bool make_levelled_mp3(const std::filesystem::path& input, const std::string& codec,
                       const std::filesystem::path& output, const std::vector<MediaSpan>& cuts, SongLevel& level,
                       std::string* error, std::chrono::milliseconds time_limit = ffmpeg_default_time_limit,
                       const std::filesystem::path& decoded = {});

}  // namespace songcrate

#include "audio/loudness.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "base/tool_messages.h"
#include "platform/long_path.h"

namespace songcrate {
namespace {

// How far below the ceiling a raised song's highest sample must stay for its true peak to go unmeasured: the
// true peak of music lies at most a dB or two above its highest sample, and the encoding adds less than one.
constexpr double sample_peak_margin_db = 3.0;

// The room left below the ceiling for the encoding's overshoot when a song's gain is set by its true peak;
// the MP3 is checked afterwards all the same.
constexpr double encoding_headroom_db = 0.1;

// What is taken off a gain, beyond what its MP3's peak went over by, when the song is made again.
constexpr double remake_margin_db = 0.2;

// True when the measurement left decoded audio at `decoded` (a path given, and a file there).
bool decoded_left(const std::filesystem::path& decoded) {
  std::error_code ec;
  return !decoded.empty() && std::filesystem::is_regular_file(long_path(decoded), ec);
}

// The gain as its record and the conversion give it: hundredths of a dB.
double rounded_gain(double gain_db) {
  return std::round(gain_db * 100) / 100 + 0.0;
}

}  // namespace

SongLevel measure_song_level(const std::filesystem::path& input, const std::vector<MediaSpan>& cuts,
                             std::optional<double> target_lufs, std::chrono::milliseconds time_limit,
                             const std::filesystem::path& decoded) {
  SongLevel level;
  if (!target_lufs) {
    level.unlevelled = unlevelled_off;
    return level;
  }
  Loudness measured;
  std::string error;
  bool done = ffmpeg_measure_loudness(input, cuts, PeakKind::sample, &measured, &error, time_limit, decoded);
  // The decoded audio takes far more room than the song: without it the song is still measured, and then
  // converted from its download.
  if (!done && !decoded.empty() && reports_no_space(error))
    done = ffmpeg_measure_loudness(input, cuts, PeakKind::sample, &measured, &error, time_limit);
  if (!done) {
    level.unlevelled = "not measured: " + error;
    return level;
  }
  level.lufs = measured.integrated_lufs;
  if (measured.integrated_lufs <= silent_below_lufs) {
    level.unlevelled = unlevelled_silent;
    return level;
  }
  double gain = *target_lufs - measured.integrated_lufs;
  if (gain > 0 && measured.peak_db + gain > raised_peak_ceiling_dbtp - sample_peak_margin_db) {
    Loudness precise;
    // The decoded audio has the cuts taken out already and needs no decoding.
    const bool from_decoded = decoded_left(decoded);
    if (!ffmpeg_measure_loudness(from_decoded ? decoded : input, from_decoded ? std::vector<MediaSpan>() : cuts,
                                 PeakKind::true_peak, &precise, &error, time_limit)) {
      level.unlevelled = "true peak not measured: " + error;
      return level;
    }
    level.true_peak = precise.peak_db;
    gain = std::max(0.0, std::min(gain, raised_peak_ceiling_dbtp - encoding_headroom_db - precise.peak_db));
  }
  level.gain_db = rounded_gain(gain);
  return level;
}

bool make_levelled_mp3(const std::filesystem::path& input, const std::string& codec,
                       const std::filesystem::path& output, const std::vector<MediaSpan>& cuts, SongLevel& level,
                       std::string* error, std::chrono::milliseconds time_limit, const std::filesystem::path& decoded) {
  const bool have_decoded = decoded_left(decoded);
  // One conversion at `gain`: an MP3 stream within the tolerance is copied from the download; anything else
  // is encoded from the measurement's decoded audio when there is some (the cuts are out of it already, and
  // it needs no decoding), else from the download.
  const auto convert = [&](double gain) {
    Mp3Treatment treatment{cuts, gain};
    if (ffmpeg_copies_mp3(codec, treatment)) {
      level.gain_db = 0;
      treatment.gain_db = 0;
      return ffmpeg_to_mp3(input, codec, output, treatment, error, time_limit);
    }
    level.gain_db = gain;
    if (!have_decoded) return ffmpeg_to_mp3(input, codec, output, treatment, error, time_limit);
    return ffmpeg_to_mp3(decoded, std::string(decoded_audio_codec), output, {{}, gain}, error, time_limit);
  };
  if (!convert(level.gain_db)) return false;
  // Only a song raised by what its true peak allowed comes near the ceiling.
  if (level.gain_db <= 0 || !level.true_peak) return true;
  Loudness made;
  std::string ignored;
  // An MP3 whose peak cannot be read back is kept as made: its gain was set with room for the encoding.
  if (!ffmpeg_measure_loudness(output, {}, PeakKind::true_peak, &made, &ignored, time_limit)) return true;
  const double over = made.peak_db - raised_peak_ceiling_dbtp;
  if (over <= 0) return true;
  return convert(rounded_gain(std::max(0.0, level.gain_db - over - remake_margin_db)));
}

}  // namespace songcrate

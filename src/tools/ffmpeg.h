// The ffmpeg program's uses: probe, MP3 conversion, loudness measurement, bass track, amplitude decode.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace songcrate {

// How long the probe and the bass track may run; the amplitude decode has no limit.
inline constexpr std::chrono::seconds ffmpeg_probe_time_limit{5};
inline constexpr std::chrono::seconds ffmpeg_bass_track_time_limit{300};

// The rate, in samples a second, the amplitude decode gives.
inline constexpr std::size_t decoded_sample_rate = 44100;

// True when "ffmpeg -version" exits with status 0 within 5 s; a start failure, time-out or other status
// gives false.
bool ffmpeg_probe();

// A part of a song's media, in seconds from its start.
struct MediaSpan {
  double start = 0;
  double end = 0;
};

// What the conversion does to a song besides encoding it: the spans cut out, then one gain.
struct Mp3Treatment {
  std::vector<MediaSpan> cuts;  // sorted, disjoint, inside the media; empty keeps the song whole
  double gain_db = 0;           // one linear gain; 0 leaves the level as it is
};

// A gain this small, in dB, leaves a stream that is already MP3 as it is rather than encoding it again.
inline constexpr double mp3_copy_gain_tolerance_db = 0.5;

// Makes `output` the MP3 of the downloaded stream `input`, whose audio codec the extractor reported as
// `codec`, in one ffmpeg run: the treatment's cuts taken out sample by sample and its gain applied, then
// encoded at 192 kbit/s with LAME, the video left out, as yt-dlp's "-x --audio-format mp3 --audio-quality
// 192" does. A stream already MP3 that needs no cut and no more gain than the tolerance above is copied as
// it is. False with ffmpeg's last line in `error` on a start failure or non-zero status, and then no output
// is left.
bool ffmpeg_to_mp3(const std::filesystem::path& input, const std::string& codec, const std::filesystem::path& output,
                   const Mp3Treatment& treatment, std::string* error);

// True when ffmpeg_to_mp3 copies the stream rather than encoding it: an MP3 stream that needs no cut and no
// more gain than the tolerance above.
bool ffmpeg_copies_mp3(const std::string& codec, const Mp3Treatment& treatment);

// Which peak a loudness measurement gives: the highest sample, or the true peak between the samples, which
// takes four times oversampling and about as much time again as the rest of the measurement.
enum class PeakKind { sample, true_peak };

// A song's level as EBU R128 measures it.
struct Loudness {
  double integrated_lufs = 0;  // integrated loudness; -70 (the scale's floor) for silence or no audio
  double peak_db = 0;          // the peak asked for, in dBFS (dBTP for a true peak); minus infinity for silence
};

// Measures the integrated loudness and the peak of `input`'s audio with `cuts` taken out, as the conversion
// above would take them out, through ffmpeg's "ebur128" filter; false with the reason in `error` on a start
// failure, non-zero status (no audio stream, say) or a summary that cannot be read.
bool ffmpeg_measure_loudness(const std::filesystem::path& input, const std::vector<MediaSpan>& cuts, PeakKind peak,
                             Loudness* result, std::string* error);

// Writes the low-passed, bass-boosted copy of `input` to `output` (replacing it) within 300 s; false on a
// start failure, time-out or non-zero status (a file cut short by the time limit stays).
bool ffmpeg_bass_track(const std::filesystem::path& input, const std::filesystem::path& output);

// Decodes `input` to raw mono signed 16-bit little-endian samples at 44100 Hz, handing standard output to
// `on_data` chunk by chunk as it arrives; false on a start failure or non-zero status.
bool ffmpeg_decode_samples(const std::filesystem::path& input,
                           const std::function<void(std::string_view)>& on_data);

}  // namespace songcrate

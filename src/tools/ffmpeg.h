// The ffmpeg program's uses: probe, MP3 conversion, loudness measurement, bass track, amplitude decode.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace songcrate {

struct ProcessResult;

// How long the probe may run.
inline constexpr std::chrono::seconds ffmpeg_probe_time_limit{5};

// How long an ffmpeg run over one song may take before it is taken as hung and ended. Decoding and encoding
// take time in proportion to the song's length (a tenth of its length on a slow machine with every core
// busy), and starting ffmpeg takes a while whatever the length (a virus scan on Windows): a floor, and a share
// of the song's own length, both several times what a slow machine needs.
struct FfmpegTimeLimit {
  std::chrono::milliseconds floor{std::chrono::seconds(60)};
  std::chrono::milliseconds per_minute_of_song{std::chrono::seconds(30)};
};

// A song whose length nobody reported is given the time of one this long, longer than nearly any song.
inline constexpr std::chrono::minutes ffmpeg_unknown_song_length{60};

// The time an ffmpeg run over a song of `song_seconds` may take (nothing, or a length that is not a positive
// number: ffmpeg_unknown_song_length); never fails.
std::chrono::milliseconds ffmpeg_time_limit(const FfmpegTimeLimit& limit, std::optional<double> song_seconds);

// The limit of a song of unknown length under the usual FfmpegTimeLimit, as ffmpeg_time_limit gives it.
inline constexpr std::chrono::milliseconds ffmpeg_default_time_limit =
    FfmpegTimeLimit{}.floor + FfmpegTimeLimit{}.per_minute_of_song * ffmpeg_unknown_song_length.count();

// The rate, in samples a second, the amplitude decode gives.
inline constexpr std::size_t decoded_sample_rate = 44100;

// True when "ffmpeg -version" exits with status 0 within 5 s; a start failure, time-out or other status
// gives false.
[[nodiscard]] bool ffmpeg_probe();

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
// it is. False, and no output left, on a start failure, a run past `time_limit` or a non-zero status, with
// ffmpeg's reason in `error` (ffmpeg_failure).
[[nodiscard]] bool ffmpeg_to_mp3(const std::filesystem::path& input, const std::string& codec, const std::filesystem::path& output,
                   const Mp3Treatment& treatment, std::string* error,
                   std::chrono::milliseconds time_limit = ffmpeg_default_time_limit);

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

// The codec, as ffmpeg_to_mp3 takes it, of the decoded audio a measurement writes (see below).
inline constexpr std::string_view decoded_audio_codec = "pcm_f32le";

// Measures the integrated loudness and the peak of `input`'s audio with `cuts` taken out, as the conversion
// above would take them out, through ffmpeg's "ebur128" filter, on what an MP3 of it holds: a source of more
// than two channels is measured on its stereo downmix, as the encoder is given it. Given a `decoded` path,
// the same run writes the audio it measured there too (that downmix, for such a source), as 32-bit float
// PCM in ffmpeg's own NUT container, which keeps the input's tags as they are, so that the conversion can
// read it instead of decoding the input again and gives the MP3 it would give from the input with those cuts
// (the very same for a source of one or two channels). False with the reason in `error` (and no `decoded`
// file left) on a start failure, a run past `time_limit`, non-zero status (no audio stream, say) or a summary
// that cannot be read.
[[nodiscard]] bool ffmpeg_measure_loudness(const std::filesystem::path& input, const std::vector<MediaSpan>& cuts, PeakKind peak,
                             Loudness* result, std::string* error,
                             std::chrono::milliseconds time_limit = ffmpeg_default_time_limit,
                             const std::filesystem::path& decoded = {});

// Writes the low-passed, bass-boosted copy of `input` to `output` (replacing it); false on a start failure,
// a run past `time_limit` or a non-zero status, with the reason in `error` when given (a file cut short by
// the time limit stays).
[[nodiscard]] bool ffmpeg_bass_track(const std::filesystem::path& input, const std::filesystem::path& output,
                       std::string* error = nullptr, std::chrono::milliseconds time_limit = ffmpeg_default_time_limit);

// Decodes `input` to raw mono signed 16-bit little-endian samples at 44100 Hz, handing standard output to
// `on_data` chunk by chunk as it arrives; false on a start failure, a run past `time_limit` or a non-zero
// status, with the reason in `error` when given.
[[nodiscard]] bool ffmpeg_decode_samples(const std::filesystem::path& input, const std::function<void(std::string_view)>& on_data,
                           std::string* error = nullptr,
                           std::chrono::milliseconds time_limit = ffmpeg_default_time_limit);

// Why an ffmpeg run that did not succeed failed, in a few words: that it could not start, was ended at its
// time limit or was stopped, or else the cause ffmpeg gave on standard error: a full disk wherever ffmpeg
// said so (the last line then is only "Conversion failed!"), otherwise its last line that is not that one,
// without the file name ffmpeg put before it. `files` are the paths as passed. Never fails.
std::string ffmpeg_failure(const ProcessResult& run, std::chrono::milliseconds time_limit,
                           const std::vector<std::string>& files);

// The play length, in seconds, that the container of `input` states, as "ffmpeg -i" reads it; nothing on a
// start failure, a run past `time_limit`, or when ffmpeg states none, with the reason in `error` when given.
[[nodiscard]] std::optional<double> ffmpeg_media_seconds(const std::filesystem::path& input, std::string* error = nullptr,
                                           std::chrono::milliseconds time_limit = FfmpegTimeLimit{}.floor);

}  // namespace songcrate

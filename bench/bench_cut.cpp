// Measures where the program's conversion cuts a song: media of 60 s whose music is noise and whose parts to
// cut are a 2000 Hz tone, in the codecs YouTube serves, cut by ffmpeg_to_mp3 as a run cuts them and decoded
// again. Prints one line a case for bench/cut.sh: the MP3's decoded length against the media's less the cuts,
// and for each part kept where its first 50 ms are found in the MP3 (matched sample by sample against the
// decoded media) against where the kept parts' lengths put them. The noise makes the match unambiguous; at
// 44.1 kHz a sample is 0.023 ms.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "platform/process.h"
#include "tools/ffmpeg.h"

namespace {

namespace fs = std::filesystem;
using songcrate::MediaSpan;

struct Piece {
  double seconds;
  bool cut;  // a part to cut: a tone; else music: noise
};

struct Case {
  std::string name;
  std::vector<Piece> media;
};

double length_of(const std::vector<Piece>& pieces) {
  double total = 0;
  for (const Piece& piece : pieces) total += piece.seconds;
  return total;
}

std::string seconds_text(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", seconds);
  return text;
}

// Writes the pieces one after the other at 48 kHz, encoded as `codec` into `file`.
bool make_media(const fs::path& file, const std::vector<Piece>& pieces, const std::vector<std::string>& codec) {
  std::vector<std::string> args = {"-nostdin", "-v", "error", "-y"};
  std::string graph;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string d = seconds_text(pieces[i].seconds);
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             pieces[i].cut ? "sine=frequency=2000:sample_rate=48000:duration=" + d
                                           : "anoisesrc=color=pink:amplitude=0.3:seed=" + std::to_string(i + 1) +
                                                 ":sample_rate=48000:duration=" + d});
    graph += "[" + std::to_string(i) + ":a]";
  }
  graph += "concat=n=" + std::to_string(pieces.size()) + ":v=0:a=1";
  args.insert(args.end(), {"-filter_complex", graph});
  args.insert(args.end(), codec.begin(), codec.end());
  args.push_back(songcrate::path_utf8(file));
  songcrate::ProcessOptions options;
  options.capture_stderr = true;
  const songcrate::ProcessResult run = songcrate::run_process("ffmpeg", args, options);
  if (!run.succeeded()) std::fprintf(stderr, "ffmpeg could not make %s: %s\n", file.c_str(), run.err.c_str());
  return run.succeeded();
}

// The file's audio decoded as the amplitude decode does it: mono, 44.1 kHz, 16 bits; empty when it fails.
std::vector<std::int16_t> decoded(const fs::path& file) {
  std::string bytes;
  if (!songcrate::ffmpeg_decode_samples(file, [&](std::string_view chunk) { bytes.append(chunk); })) return {};
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return samples;
}

constexpr double rate = static_cast<double>(songcrate::decoded_sample_rate);

// Where, within 20 ms either side of `near`, the 50 ms of `media` from `from` are found in `song` (samples):
// the place where they differ least.
std::ptrdiff_t found_at(const std::vector<std::int16_t>& song, const std::vector<std::int16_t>& media,
                        std::ptrdiff_t from, std::ptrdiff_t near) {
  const std::ptrdiff_t window = static_cast<std::ptrdiff_t>(0.05 * rate);
  const std::ptrdiff_t reach = static_cast<std::ptrdiff_t>(0.02 * rate);
  std::ptrdiff_t best = near;
  double least = std::numeric_limits<double>::infinity();
  for (std::ptrdiff_t at = std::max<std::ptrdiff_t>(0, near - reach); at <= near + reach; ++at) {
    if (at + window > static_cast<std::ptrdiff_t>(song.size()) || from + window > static_cast<std::ptrdiff_t>(media.size()))
      break;
    double sum = 0;
    for (std::ptrdiff_t n = 0; n < window; ++n) {
      const double d = static_cast<double>(song[at + n]) - media[from + n];
      sum += d * d;
    }
    if (sum < least) {
      least = sum;
      best = at;
    }
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_cut <work folder>\n");
    return 2;
  }
  const fs::path work = songcrate::utf8_path(argv[1]);
  const std::vector<Case> cases = {
      {"intro", {{8, true}, {52, false}}},
      {"outro", {{47.5, false}, {12.5, true}}},
      {"middle", {{12.345, false}, {15.546, true}, {32.109, false}}},
      {"two", {{5.25, true}, {20.01, false}, {9.99, true}, {24.75, false}}},
  };
  struct Codec {
    const char* name;
    const char* extension;
    const char* reported;  // as the extractor reports it
    std::vector<std::string> args;
  };
  const std::vector<Codec> codecs = {
      {"aac", ".m4a", "mp4a.40.2", {"-c:a", "aac", "-b:a", "128k"}},
      {"opus", ".webm", "opus", {"-c:a", "libopus", "-b:a", "128k"}},
  };
  fs::create_directories(work);
  double worst = 0;
  for (const Codec& codec : codecs) {
    for (const Case& c : cases) {
      const fs::path input = work / (c.name + codec.extension);
      const fs::path output = work / (c.name + "." + codec.name + ".mp3");
      if (!make_media(input, c.media, codec.args)) return 1;
      const std::vector<std::int16_t> media = decoded(input);
      const double media_seconds = static_cast<double>(media.size()) / rate;
      // The cuts, as judged: one that reaches the end of the music goes to the media's end (an encoder pads
      // its last frame), as a run snaps an end within a second of the media's end to that end.
      std::vector<MediaSpan> cuts;
      double at = 0;
      for (const Piece& piece : c.media) {
        if (piece.cut) cuts.push_back({at, at + piece.seconds >= length_of(c.media) ? media_seconds : at + piece.seconds});
        at += piece.seconds;
      }
      std::string error;
      if (!songcrate::ffmpeg_to_mp3(input, codec.reported, output, {cuts, 0}, &error)) {
        std::fprintf(stderr, "conversion of %s failed: %s\n", input.c_str(), error.c_str());
        return 1;
      }
      const std::vector<std::int16_t> song = decoded(output);
      double expected = media_seconds;
      for (const MediaSpan& cut : cuts) expected -= cut.end - cut.start;
      const double length = static_cast<double>(song.size()) / rate;
      worst = std::max(worst, std::abs(length - expected));
      std::printf("%-5s %-7s length %.4f s, media less cuts %.4f s, off by %+.2f ms", codec.name, c.name.c_str(),
                  length, expected, (length - expected) * 1000);
      double in_media = 0;
      double in_song = 0;
      for (const Piece& piece : c.media) {
        if (!piece.cut) {
          const auto from = static_cast<std::ptrdiff_t>(std::lround(in_media * rate));
          const auto near = static_cast<std::ptrdiff_t>(std::lround(in_song * rate));
          const double off = static_cast<double>(found_at(song, media, from, near) - near) / rate;
          worst = std::max(worst, std::abs(off));
          std::printf("; music from %.3f s found at %.4f s, off by %+.2f ms", in_media, in_song + off, off * 1000);
          in_song += piece.seconds;
        }
        in_media += piece.seconds;
      }
      std::printf("\n");
    }
  }
  std::printf("largest difference: %.2f ms\n", worst * 1000);
  return 0;
}

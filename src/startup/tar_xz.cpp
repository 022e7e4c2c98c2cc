#include "startup/tar_xz.h"

#include <lzma.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <optional>
#include <vector>

#include "base/text.h"
#include "platform/long_path.h"

namespace songcrate {
namespace {

constexpr std::size_t tar_block = 512;
constexpr std::size_t piece = 64 * 1024;
// xz's own presets need at most 65 MB to inflate; a stream asking for far more is none a builder made.
constexpr std::uint64_t inflate_memory_limit = 256ull * 1024 * 1024;
// A long name or a pax header of more than this is no real one.
constexpr std::uint64_t header_data_limit = 64 * 1024;

// The inflated stream of an xz file, read in pieces, with what it has cost so far.
struct XzInput {
  std::ifstream file;
  lzma_stream stream = LZMA_STREAM_INIT;
  std::vector<std::uint8_t> input = std::vector<std::uint8_t>(piece);
  bool input_ended = false;
  bool stream_ended = false;
  std::uint64_t packed = 0;    // bytes of the file read
  std::uint64_t unpacked = 0;  // bytes handed out
  XzInput() = default;
  XzInput(const XzInput&) = delete;
  XzInput& operator=(const XzInput&) = delete;
  ~XzInput() { lzma_end(&stream); }
};

// What liblzma's answer means, as the error line says it.
std::string lzma_failure(const std::string& archive, lzma_ret code) {
  switch (code) {
    case LZMA_FORMAT_ERROR:
      return archive + " cannot be read: it is not an xz archive";
    case LZMA_OPTIONS_ERROR:
      return archive + " cannot be read: it uses xz options this program does not know";
    case LZMA_MEMLIMIT_ERROR:
      return archive + " cannot be read: it needs more memory to inflate than any build does";
    case LZMA_MEM_ERROR:
      return archive + " cannot be read: out of memory";
    case LZMA_BUF_ERROR:
      return archive + " is damaged: it is cut short";
    default:
      return archive + " is damaged: its xz data does not check out";
  }
}

struct Reader {
  XzInput& in;
  const std::string& archive;
  const UnpackBounds& bounds;
  std::string error;

  // Fills `into` whole from the stream; false with the cause in `error` when the stream fails, ends first
  // (the cause then says the archive is cut short; given `ended`, ending before the first byte sets
  // `ended` instead) or inflates past the ratio.
  bool read(char* into, std::size_t size, bool* ended = nullptr) {
    in.stream.next_out = reinterpret_cast<std::uint8_t*>(into);
    in.stream.avail_out = size;
    while (in.stream.avail_out > 0 && !in.stream_ended) {
      if (in.stream.avail_in == 0 && !in.input_ended) {
        in.file.read(reinterpret_cast<char*>(in.input.data()), static_cast<std::streamsize>(in.input.size()));
        if (in.file.bad()) {
          error = archive + " cannot be read from the disk";
          return false;
        }
        const auto got = static_cast<std::size_t>(in.file.gcount());
        in.input_ended = got == 0;
        in.stream.next_in = in.input.data();
        in.stream.avail_in = got;
        in.packed += got;
      }
      const lzma_ret code = lzma_code(&in.stream, in.input_ended ? LZMA_FINISH : LZMA_RUN);
      if (code == LZMA_STREAM_END) {
        in.stream_ended = true;
      } else if (code != LZMA_OK) {
        error = lzma_failure(archive, code);
        return false;
      }
    }
    in.unpacked += size - in.stream.avail_out;
    if (in.stream.avail_out > 0) {
      if (ended != nullptr && in.stream.avail_out == size) {
        *ended = true;
      } else {
        error = archive + " is damaged: it is cut short";
      }
      return false;
    }
    if (in.unpacked > unpacked_ratio_floor && in.unpacked / bounds.ratio > in.packed) {
      error = archive + " inflates to more than " + std::to_string(bounds.ratio) + " times its size, as no program does";
      return false;
    }
    return true;
  }

  // Hands `size` bytes of the stream to `take` in pieces, then reads past the padding to the next block;
  // false as read gives it, or when `take` refuses a piece.
  bool pass(std::uint64_t size, const std::function<bool(std::string_view)>& take) {
    std::vector<char> buffer(piece);
    const std::uint64_t padded = (size + tar_block - 1) / tar_block * tar_block;
    for (std::uint64_t done = 0; done < padded;) {
      const auto step = static_cast<std::size_t>(std::min<std::uint64_t>(piece, padded - done));
      if (!read(buffer.data(), step)) return false;
      const std::uint64_t content = done < size ? std::min<std::uint64_t>(step, size - done) : 0;
      if (content > 0 && !take(std::string_view(buffer.data(), static_cast<std::size_t>(content)))) return false;
      done += step;
    }
    return true;
  }
};

// A numeric header field: octal digits (blanks and NULs around them), or GNU's base-256 form for sizes of
// 8 GB and more; nothing when it is neither.
std::optional<std::uint64_t> header_number(std::string_view field) {
  if (!field.empty() && (static_cast<unsigned char>(field.front()) & 0x80) != 0) {
    std::uint64_t value = static_cast<unsigned char>(field.front()) & 0x3f;
    for (const char c : field.substr(1)) {
      if (value >> 56 != 0) return std::nullopt;
      value = value << 8 | static_cast<unsigned char>(c);
    }
    return value;
  }
  std::size_t at = 0;
  while (at < field.size() && field[at] == ' ') ++at;
  std::uint64_t value = 0;
  bool digits = false;
  for (; at < field.size() && field[at] >= '0' && field[at] <= '7'; ++at) {
    if (value >> 60 != 0) return std::nullopt;
    value = value * 8 + static_cast<std::uint64_t>(field[at] - '0');
    digits = true;
  }
  for (; at < field.size(); ++at) {
    if (field[at] != ' ' && field[at] != '\0') return std::nullopt;
  }
  if (!digits) return std::nullopt;
  return value;
}

// A text field up to its first NUL.
std::string header_text(const char* field, std::size_t size) {
  return std::string(field, std::find(field, field + size, '\0'));
}

// True when the header's checksum (its bytes summed, the checksum field counted as blanks) is the one it
// gives.
bool checksum_matches(const std::array<char, tar_block>& header) {
  const std::optional<std::uint64_t> given = header_number(std::string_view(header.data() + 148, 8));
  if (!given) return false;
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < tar_block; ++i)
    sum += i >= 148 && i < 156 ? ' ' : static_cast<unsigned char>(header[i]);
  return sum == *given;
}

// The entry's name as the header gives it: ustar's prefix joined to its name.
std::string ustar_name(const std::array<char, tar_block>& header) {
  const std::string name = header_text(header.data(), 100);
  const bool ustar = std::string_view(header.data() + 257, 6) == std::string_view("ustar\0", 6);
  const std::string prefix = ustar ? header_text(header.data() + 345, 155) : "";
  return prefix.empty() ? name : prefix + "/" + name;
}

// The "path" record of pax extended header data ("«length» path=«value»\n" records); empty when none.
std::string pax_path(std::string_view records) {
  std::string path;
  while (!records.empty()) {
    const std::size_t blank = records.find(' ');
    if (blank == std::string_view::npos) break;
    std::size_t length = 0;
    for (const char c : records.substr(0, blank)) {
      if (c < '0' || c > '9' || length > records.size()) return path;
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    if (length <= blank + 1 || length > records.size()) break;
    const std::string_view record = records.substr(blank + 1, length - blank - 2);  // no length, no line break
    if (record.starts_with("path=")) path = std::string(record.substr(5));
    records.remove_prefix(length);
  }
  return path;
}

}  // namespace

MemberUnpacked unpack_tar_xz_member(const std::filesystem::path& file, const std::string& archive,
                                    const MemberChoice& choice, const FileSink& sink, const UnpackBounds& bounds) {
  MemberUnpacked result;
  XzInput in;
  in.file.open(long_path(file), std::ios::binary);
  if (!in.file) {
    result.error = archive + " cannot be read from the disk";
    return result;
  }
  if (const lzma_ret code = lzma_stream_decoder(&in.stream, inflate_memory_limit, LZMA_CONCATENATED); code != LZMA_OK) {
    result.error = lzma_failure(archive, code);
    return result;
  }
  Reader reader{in, archive, bounds, {}};
  const auto failed = [&](std::string cause) {
    result.error = std::move(cause);
    return result;
  };
  const auto ignore = [](std::string_view) { return true; };
  std::string long_name;  // the next entry's name, from a GNU long name or a pax header before it
  for (;;) {
    std::array<char, tar_block> header{};
    bool ended = false;
    if (!reader.read(header.data(), tar_block, &ended)) {
      // A stream that ends at a header's place ends the archive as the two blocks of zeros do.
      if (ended) result.ok = true;
      result.error = reader.error;
      return result;
    }
    if (std::all_of(header.begin(), header.end(), [](char c) { return c == '\0'; })) {
      result.ok = true;
      return result;
    }
    if (!checksum_matches(header)) return failed(archive + " is damaged: a header's checksum does not match");
    const std::optional<std::uint64_t> size = header_number(std::string_view(header.data() + 124, 12));
    if (!size) return failed(archive + " is damaged: a header gives no size");
    const char type = header[156];
    if (type == 'L' || type == 'x') {
      // The next entry's name: GNU's long name, or the path record of a pax header.
      if (*size > header_data_limit) return failed(archive + " is damaged: a header is " + std::to_string(*size) + " bytes long");
      std::string data;
      const bool read = reader.pass(*size, [&data](std::string_view chunk) {
        data.append(chunk);
        return true;
      });
      if (!read) return failed(reader.error);
      const std::string name = type == 'L' ? header_text(data.data(), data.size()) : pax_path(data);
      if (!name.empty()) long_name = name;
      continue;
    }
    std::string name = long_name.empty() ? ustar_name(header) : long_name;
    long_name.clear();
    if (name.starts_with("./")) name.erase(0, 2);
    // Entries of no use here are read past, and count towards the ratio like any other.
    if (type == 'g' || type == 'K' || !choice(name)) {
      if (!reader.pass(*size, ignore)) return failed(reader.error);
      continue;
    }
    const std::string shown = console_text(name);
    if (!member_name_inside(name)) return failed(archive + " names a file outside its folder: " + shown);
    // A link would make the program whatever file it points to; a folder or device is none.
    if (type != '0' && type != '\0' && type != '7') {
      const std::string kind = type == '2' ? "a symbolic link" : type == '1' ? "a hard link" : "not a regular file";
      return failed(shown + " in " + archive + " is " + kind + ", not a program");
    }
    // Its size alone here (packed as much as it unpacks): the ratio is the stream's, held as it inflates.
    if (const auto crossed = unpack_bound_crossed(*size, *size, shown, archive, bounds)) return failed(*crossed);
    bool sink_refused = false;
    const bool passed = reader.pass(*size, [&](std::string_view chunk) {
      sink_refused = !sink(chunk);
      return !sink_refused;
    });
    if (!passed) return failed(sink_refused ? "" : reader.error);
    result.ok = true;
    result.found = true;
    return result;
  }
}

}  // namespace songcrate

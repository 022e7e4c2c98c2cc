#include "audio/mp3_file.h"

#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tstring.h>

#include "platform/long_path.h"

namespace songcrate {

namespace {

std::string frame_text(const TagLib::ID3v2::Tag* tag, const char* frame_id) {
  if (tag == nullptr) return {};
  const auto& frames = tag->frameList(frame_id);
  if (frames.isEmpty()) return {};
  return frames.front()->toString().to8Bit(true);
}

// What an opened file holds.
Mp3Info info_of(TagLib::MPEG::File& file) {
  Mp3Info info;
  // TagLib calls text, images and empty files valid too; only a found MPEG frame makes the file an MP3.
  if (!file.isOpen() || file.firstFrameOffset() < 0) return info;
  info.is_mp3 = true;
  const auto* properties = file.audioProperties();
  info.seconds = properties != nullptr ? properties->lengthInMilliseconds() / 1000 : 0;
  info.title = frame_text(file.ID3v2Tag(), "TIT2");
  info.artist = frame_text(file.ID3v2Tag(), "TPE1");
  return info;
}

}  // namespace

Mp3Info read_mp3_info(const std::filesystem::path& file_path) {
  // The native form (wide text on Windows, which TagLib opens with the system's wide functions), kept for
  // as long as the file is open.
  const std::filesystem::path name = long_path(file_path);
  TagLib::MPEG::File file(name.c_str(), true, TagLib::AudioProperties::Average);
  return info_of(file);
}

int get_mp3_duration(const std::filesystem::path& file_path) {
  return read_mp3_info(file_path).seconds;
}

}  // namespace songcrate

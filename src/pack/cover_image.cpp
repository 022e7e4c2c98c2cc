#include "pack/cover_image.h"

#include <exception>

#include <vips/vips8>

#include "base/text.h"
#include "platform/long_path.h"

namespace songcrate {

namespace {

void drop_log_message(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

bool image_library_ready() {
  static const bool ready = [] {
    if (VIPS_INIT("songcrate") != 0) return false;
    vips_block_untrusted_set(TRUE);
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                      drop_log_message, nullptr);
    return true;
  }();
  return ready;
}

namespace {

// Opening reads the header only; pixels would be decoded when asked for, and nothing asks here.
bool source_acceptable(vips::VSource source) {
  try {
    const auto image =
        vips::VImage::new_from_source(source, "", vips::VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL));
    return image.width() <= max_cover_side && image.height() <= max_cover_side;
  } catch (const std::exception&) {
    vips_error_clear();
    return false;
  }
}

}  // namespace

bool cover_acceptable(const std::filesystem::path& file) {
  if (!image_library_ready()) return false;
  try {
    // A source rather than a file name: the format is told by content alone.
    return source_acceptable(vips::VSource::new_from_file(path_utf8(long_path(file)).c_str()));
  } catch (const std::exception&) {
    vips_error_clear();
    return false;
  }
}

bool cover_bytes_acceptable(std::string_view bytes) {
  if (!image_library_ready()) return false;
  try {
    return source_acceptable(vips::VSource::new_from_memory(bytes.data(), bytes.size()));
  } catch (const std::exception&) {
    vips_error_clear();
    return false;
  }
}

}  // namespace songcrate

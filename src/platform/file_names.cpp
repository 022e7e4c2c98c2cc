#include "platform/file_names.h"

#include "base/text.h"

namespace songcrate {

std::string_view file_name_unit_text(FileNameUnit unit) {
  return unit == FileNameUnit::byte ? "bytes" : "UTF-16 units";
}

std::size_t file_name_length(std::string_view name, FileNameUnit unit) {
  return unit == FileNameUnit::byte ? name.size() : utf16_unit_count(name);
}

bool file_name_fits(std::string_view name, FileNameUnit unit) {
  return file_name_length(name, unit) <= file_name_limit;
}

std::string file_name_start(std::string_view name, std::size_t room, FileNameUnit unit) {
  // Every code point takes at least one unit, so no more than `room` of them can fit.
  std::size_t count = code_point_count(first_code_points(name, room));
  std::string start = first_code_points(name, count);
  while (file_name_length(start, unit) > room) start = first_code_points(name, --count);
  return start;
}

}  // namespace songcrate

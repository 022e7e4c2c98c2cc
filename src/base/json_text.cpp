#include "base/json_text.h"

#include <nlohmann/json.hpp>

namespace songcrate {

// nlohmann's ASCII-only form of a lone string already has exactly these escapes; only whole objects and
// arrays are laid out by hand, by the callers.
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

}  // namespace songcrate

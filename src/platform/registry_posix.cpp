#include "platform/registry.h"

namespace songcrate {

std::optional<std::string> user_registry_text(const std::string&, const std::string&) { return std::nullopt; }

}  // namespace songcrate

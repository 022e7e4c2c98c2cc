// Values the current user's part of the Windows registry holds, where other programs record their settings.
#pragma once

#include <optional>
#include <string>

namespace songcrate {

// The text value `value` of the key `key` below HKEY_CURRENT_USER, as UTF-8; nothing when the key or the
// value is missing, is not text or cannot be read, and always nothing where there is no registry.
std::optional<std::string> user_registry_text(const std::string& key, const std::string& value);

}  // namespace songcrate

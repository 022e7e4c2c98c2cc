#include <windows.h>

#include "platform/registry.h"
#include "platform/wide_text.h"

namespace songcrate {

std::optional<std::string> user_registry_text(const std::string& key, const std::string& value) {
  const std::wstring wide_key = utf8_to_wide(key);
  const std::wstring wide_value = utf8_to_wide(value);
  // A REG_EXPAND_SZ value passes this filter too, its variables expanded; asking for that kind by name
  // without RRF_NOEXPAND is refused.
  constexpr DWORD text_kinds = RRF_RT_REG_SZ;
  DWORD size = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, wide_key.c_str(), wide_value.c_str(), text_kinds, nullptr, nullptr, &size) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegGetValueW(HKEY_CURRENT_USER, wide_key.c_str(), wide_value.c_str(), text_kinds, nullptr, text.data(),
                     &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The size counts the closing NUL, which the value itself does not hold.
  text.resize(size / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return wide_to_utf8(text);
}

}  // namespace songcrate

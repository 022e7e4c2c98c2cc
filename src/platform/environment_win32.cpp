#include <windows.h>

#include <string>

#include "platform/environment.h"
#include "platform/home.h"
#include "platform/wide_text.h"

namespace songcrate {

std::filesystem::path application_folder() {
  std::wstring name(MAX_PATH, L'\0');
  // The name is cut to the buffer when it is longer: grow until it fits.
  while (name.size() <= 32768) {
    const DWORD length = ::GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    if (length == 0) return {};
    if (length < name.size()) {
      name.resize(length);
      return std::filesystem::path(name).parent_path();
    }
    name.resize(name.size() * 2);
  }
  return {};
}

std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = utf8_to_wide(name);
  const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD written = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  if (written >= size) return std::nullopt;
  value.resize(written);
  return wide_to_utf8(value);
}

std::optional<std::string> search_path() { return environment_variable("PATH"); }

bool set_search_path(const std::string& value) {
  return ::SetEnvironmentVariableW(L"PATH", utf8_to_wide(value).c_str()) != 0;
}

std::filesystem::path installer_links_folder() {
  const std::filesystem::path local = local_app_data_folder();
  if (local.empty()) return {};
  return local / L"Microsoft" / L"WinGet" / L"Links";
}

}  // namespace songcrate

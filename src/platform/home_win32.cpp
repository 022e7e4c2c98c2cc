#include <windows.h>
#include <shlobj.h>

#include "platform/home.h"

namespace songcrate {

namespace {

std::filesystem::path known_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder))) result = folder;
  CoTaskMemFree(folder);
  return result;
}

}  // namespace

std::filesystem::path home_folder() { return known_folder(FOLDERID_Profile); }

std::filesystem::path local_app_data_folder() { return known_folder(FOLDERID_LocalAppData); }

}  // namespace songcrate

#include <windows.h>
#include <shlobj.h>

#include "platform/home.h"

namespace songcrate {

std::filesystem::path home_folder() {
  PWSTR folder = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &folder))) result = folder;
  CoTaskMemFree(folder);
  return result;
}

std::filesystem::path local_app_data_folder() {
  PWSTR folder = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder))) result = folder;
  CoTaskMemFree(folder);
  return result;
}

}  // namespace songcrate

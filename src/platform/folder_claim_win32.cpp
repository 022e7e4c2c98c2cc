#include "platform/windows_api.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "platform/folder_claim_lock.h"
#include "platform/long_path.h"

namespace songcrate {

namespace {

std::string system_message(DWORD code) {
  return std::error_code(static_cast<int>(code), std::system_category()).message();
}

}  // namespace

LockStep lock_claim_file(const std::filesystem::path& file, std::intptr_t* lock, std::string* error) {
  // Opened with no sharing at all: while the handle lives, no other process opens the file or removes it,
  // and the system closes the handle when the process ends, however it ends. Not inherited by children.
  const HANDLE handle = ::CreateFileW(long_path(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    *lock = reinterpret_cast<std::intptr_t>(handle);
    return LockStep::locked;
  }
  const DWORD code = ::GetLastError();
  if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) return LockStep::held;
  // A file its holder is removing refuses every opening until the holder's handle is closed, a moment later.
  if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND || code == ERROR_ACCESS_DENIED) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    *error = "Could not open " + path_utf8(file) + ": " + system_message(code);
    return LockStep::vanished;
  }
  *error = "Could not open " + path_utf8(file) + ": " + system_message(code);
  return LockStep::failed;
}

void close_claim_file(std::intptr_t lock) {
  ::CloseHandle(reinterpret_cast<HANDLE>(lock));
}

bool remove_claim_file(const std::filesystem::path& file, std::intptr_t lock) {
  // The file cannot go while the handle that locks it is open; once it is closed, a run that opens the file
  // first keeps it, and the removal fails on its lock.
  ::CloseHandle(reinterpret_cast<HANDLE>(lock));
  return ::DeleteFileW(long_path(file).c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace songcrate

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
  // A folder or a link under the name is no lock file: no run locks such a thing, so no run holds the folder
  // through it, and it would refuse every claim for ever. It goes, and the file is made in its place. A lock
  // file a run holds cannot go meanwhile: it is open with no sharing at all.
  const DWORD attributes = ::GetFileAttributesW(long_path(file).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
    std::error_code removal;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      std::filesystem::remove_all(long_path(file), removal);
    } else if (!((attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(long_path(file).c_str())
                                                          : ::DeleteFileW(long_path(file).c_str()))) {
      removal = std::error_code(static_cast<int>(::GetLastError()), std::system_category());
    }
    if (!removal) return LockStep::vanished;
    *error = "Could not remove " + path_utf8(file) + ", which is no file: " + removal.message();
    return LockStep::failed;
  }
  // A file its holder is removing refuses every opening until the holder's handle is closed, a moment later.
  if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND || code == ERROR_ACCESS_DENIED) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    *error = "Could not open " + path_utf8(file) + ": " + system_message(code);
    return LockStep::vanished;
  }
  *error = "Could not open " + path_utf8(file) + ": " + system_message(code);
  return LockStep::failed;
}

bool open_shared_lock_file(const std::filesystem::path& file, std::intptr_t* lock, std::string* error) {
  const HANDLE handle = ::CreateFileW(long_path(file).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *error = "Could not open " + path_utf8(file) + ": " + system_message(::GetLastError());
    return false;
  }
  *lock = reinterpret_cast<std::intptr_t>(handle);
  return true;
}

bool lock_alone_now(std::intptr_t lock) {
  OVERLAPPED at{};
  return ::LockFileEx(reinterpret_cast<HANDLE>(lock), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &at) != 0;
}

bool lock_shared(std::intptr_t lock, std::string* error) {
  const HANDLE handle = reinterpret_cast<HANDLE>(lock);
  // A lock held alone is let go first: Windows keeps both kinds of lock on a range side by side.
  OVERLAPPED held{};
  static_cast<void>(::UnlockFileEx(handle, 0, 1, 0, &held));
  OVERLAPPED at{};
  if (::LockFileEx(handle, 0, 0, 1, 0, &at)) return true;
  *error = "Could not lock the folder: " + system_message(::GetLastError());
  return false;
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

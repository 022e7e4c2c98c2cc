#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/text.h"
#include "platform/folder_claim_lock.h"
#include "platform/long_path.h"

namespace songcrate {

namespace {

// Clears what stands under the lock file's name when it is no regular file (a folder, a link): no run locks
// such a thing, so no run holds the folder through it, and it would refuse every claim for ever. Done under a
// lock on the folder itself, so that of two runs clearing at once neither removes the regular file the other
// has just made in its place: only this step removes anything under the name but its holder.
LockStep clear_odd_lock_file(const std::filesystem::path& file, const std::filesystem::path& shown,
                             std::string* error) {
  const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    if (errno == ENOENT) return LockStep::vanished;
    *error = "Could not open " + path_utf8(shown.parent_path()) + ": " + std::strerror(errno);
    return LockStep::failed;
  }
  int locked = 0;
  while ((locked = ::flock(folder, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    *error = "Could not lock " + path_utf8(shown.parent_path()) + ": " + std::strerror(errno);
    ::close(folder);
    return LockStep::failed;
  }
  struct stat named {};
  std::error_code ec;
  if (::lstat(file.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) {
    if (S_ISDIR(named.st_mode)) {
      std::filesystem::remove_all(file, ec);
    } else if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
      ec = std::error_code(errno, std::generic_category());
    }
  }
  ::close(folder);
  if (ec) {
    *error = "Could not remove " + path_utf8(shown) + ", which is no file: " + ec.message();
    return LockStep::failed;
  }
  return LockStep::vanished;
}

}  // namespace

LockStep lock_claim_file(const std::filesystem::path& shown, std::intptr_t* lock, std::string* error) {
  const std::filesystem::path file = long_path(shown);
  // Closed on exec, so that no program the run starts keeps the lock past the run's end; a link in the place
  // of the file is refused rather than followed to a file elsewhere.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int cause = errno;
    if (cause == ENOENT) return LockStep::vanished;
    struct stat named {};
    if (::lstat(file.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) return clear_odd_lock_file(file, shown, error);
    *error = "Could not open " + path_utf8(shown) + ": " + std::strerror(cause);
    return LockStep::failed;
  }
  // A pipe opens as a file does; it is no more a lock file than a folder is.
  struct stat kind {};
  if (::fstat(fd, &kind) == 0 && !S_ISREG(kind.st_mode)) {
    ::close(fd);
    return clear_odd_lock_file(file, shown, error);
  }
  // flock, not fcntl: its lock belongs to this open file alone, so no other descriptor of the same file
  // that the process closes lets it go.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int cause = errno;
    ::close(fd);
    if (cause == EWOULDBLOCK || cause == EINTR) return LockStep::held;
    *error = "Could not lock " + path_utf8(shown) + ": " + std::strerror(cause);
    return LockStep::failed;
  }
  // The holder removes the file before it lets the lock go: a lock on a file no longer under its name
  // holds nothing.
  struct stat opened {}, named {};
  if (::fstat(fd, &opened) != 0 || ::lstat(file.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    ::close(fd);
    return LockStep::vanished;
  }
  *lock = fd;
  return LockStep::locked;
}

bool open_shared_lock_file(const std::filesystem::path& shown, std::intptr_t* lock, std::string* error) {
  const int fd = ::open(long_path(shown).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    *error = "Could not open " + path_utf8(shown) + ": " + std::strerror(errno);
    return false;
  }
  *lock = fd;
  return true;
}

bool lock_alone_now(std::intptr_t lock) {
  return ::flock(static_cast<int>(lock), LOCK_EX | LOCK_NB) == 0;
}

bool lock_shared(std::intptr_t lock, std::string* error) {
  // A lock held alone becomes a shared one; another process holds one alone only while it clears the folder.
  int locked = 0;
  while ((locked = ::flock(static_cast<int>(lock), LOCK_SH)) != 0 && errno == EINTR) {
  }
  if (locked == 0) return true;
  *error = std::string("Could not lock the folder: ") + std::strerror(errno);
  return false;
}

void close_claim_file(std::intptr_t lock) {
  ::close(static_cast<int>(lock));
}

bool remove_claim_file(const std::filesystem::path& file, std::intptr_t lock) {
  // Removed while still locked: once the lock goes, another run may lock the file under this name.
  const bool removed = ::unlink(long_path(file).c_str()) == 0 || errno == ENOENT;
  ::close(static_cast<int>(lock));
  return removed;
}

}  // namespace songcrate

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/text.h"
#include "platform/folder_claim_lock.h"
#include "platform/long_path.h"

namespace songcrate {

LockStep lock_claim_file(const std::filesystem::path& shown, std::intptr_t* lock, std::string* error) {
  const std::filesystem::path file = long_path(shown);
  // Closed on exec, so that no program the run starts keeps the lock past the run's end; a link in the place
  // of the file is refused rather than followed to a file elsewhere.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    if (errno == ENOENT) return LockStep::vanished;
    *error = "Could not open " + path_utf8(shown) + ": " + std::strerror(errno);
    return LockStep::failed;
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

// Each platform's side of a folder claim: taking, closing and removing the lock file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace songcrate {

enum class LockStep {
  locked,    // the file is this process's now
  held,      // a running process holds it
  vanished,  // the file or its folder went while it was being opened: its holder removed it; try again
  failed,    // see the error
};

// Opens `file`, creating it where missing, and locks it for this process alone; the lock in `lock` when
// locked, the system's reason in `error` when failed.
[[nodiscard]] LockStep lock_claim_file(const std::filesystem::path& file, std::intptr_t* lock, std::string* error);

// Lets the lock go; never fails.
void close_claim_file(std::intptr_t lock);

// Removes the locked file and lets the lock go, in the order that never removes a file another process has
// locked meanwhile; false when the file stays.
[[nodiscard]] bool remove_claim_file(const std::filesystem::path& file, std::intptr_t lock);

// Opens `file`, creating it where missing, for a lock several processes may hold at once; false with the
// system's reason.
[[nodiscard]] bool open_shared_lock_file(const std::filesystem::path& file, std::intptr_t* lock, std::string* error);

// Takes the lock for this process alone when no other process holds it at all; a question, never a failure.
bool lock_alone_now(std::intptr_t lock);

// Holds the lock shared, leaving a lock held alone, and waiting while another process holds it alone; false
// with the system's reason.
[[nodiscard]] bool lock_shared(std::intptr_t lock, std::string* error);

}  // namespace songcrate

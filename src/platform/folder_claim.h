// Claims on working folders: a run of the program holds the folder it works in, so that another run never
// clears it, and the claim ends with the process that holds it, however that process ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace songcrate {

// A folder this process holds through a lock file in it; the lock is let go when the claim is dropped (the
// folder and the file stay).
struct FolderClaim {
  std::filesystem::path folder;  // empty when it holds nothing
  std::intptr_t lock = -1;       // the lock file's descriptor (POSIX) or handle (Windows)

  FolderClaim() = default;
  FolderClaim(FolderClaim&& other) noexcept;
  FolderClaim& operator=(FolderClaim&& other) noexcept;
  ~FolderClaim();
  FolderClaim(const FolderClaim&) = delete;
  FolderClaim& operator=(const FolderClaim&) = delete;
};

// The lock file's name in a claimed folder.
inline constexpr std::string_view claim_lock_file_name = "run.lock";

enum class ClaimOutcome {
  claimed,         // this process holds the folder now
  held_elsewhere,  // another process that is still running holds it
  failed,          // the folder or its lock file could not be made or opened
};

struct ClaimAttempt {
  ClaimOutcome outcome = ClaimOutcome::failed;
  FolderClaim claim;  // when claimed
  std::string error;  // when failed: what could not be done, and the system's reason
};

// Creates `folder` with its parents where missing and claims it. A folder that a process which has ended
// held is claimed like a new one (its files stay: clearing them is the caller's); held_elsewhere when a
// running process holds it; failed with the reason when the folder or its lock file cannot be made.
[[nodiscard]] ClaimAttempt claim_folder(const std::filesystem::path& folder);

// Removes everything in the claimed folder but its lock file; false when anything else stays.
[[nodiscard]] bool empty_claimed_folder(const FolderClaim& claim);

// Removes the claimed folder with everything in it and ends the claim (it holds nothing after, whatever
// the outcome); false when anything of the folder stays. Another run that claims the folder meanwhile keeps
// it whole.
[[nodiscard]] bool remove_claimed_folder(FolderClaim& claim);

// Removes `folder` with everything in it; when this process holds it, the claim ends on the way, as
// remove_claimed_folder does. For the program's last act at an interrupt; never fails.
void remove_folder_at_exit(const std::filesystem::path& folder);

}  // namespace songcrate

// Claims on working folders: a run of the program holds the folder it works in, so that another run never
// clears it, and the claim ends with the process that holds it, however that process ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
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

// A folder runs share, each holding it while it writes there (the program's own folder, where releases are
// fetched); the lock is let go when the use is dropped or the process ends, however it ends.
struct SharedFolderUse {
  std::intptr_t lock = -1;  // the lock file's descriptor (POSIX) or handle (Windows); -1 when it holds nothing

  SharedFolderUse() = default;
  SharedFolderUse(SharedFolderUse&& other) noexcept;
  SharedFolderUse& operator=(SharedFolderUse&& other) noexcept;
  ~SharedFolderUse();
  SharedFolderUse(const SharedFolderUse&) = delete;
  SharedFolderUse& operator=(const SharedFolderUse&) = delete;
};

// The lock file's name in a shared folder.
inline constexpr std::string_view shared_lock_file_name = "songcrate.lock";

struct SharedFolderAttempt {
  bool ok = false;
  bool alone = false;   // no other process held the folder: `when_alone` ran
  SharedFolderUse use;  // when ok
  std::string error;    // when not ok: what could not be done, and the system's reason
};

// Creates `folder` where missing and holds it shared with other runs. When no other process holds it,
// `when_alone` runs first, before any other run can take it (so it may clear what ended runs left there);
// while one does, the call waits only for such a clearing to end. Not ok, with the reason, when the folder
// or its lock file cannot be made or locked.
[[nodiscard]] SharedFolderAttempt use_shared_folder(const std::filesystem::path& folder,
                                                    const std::function<void()>& when_alone);

}  // namespace songcrate

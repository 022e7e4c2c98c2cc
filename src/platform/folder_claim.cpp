#include "platform/folder_claim.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.h"
#include "platform/file_tree.h"
#include "platform/folder_claim_lock.h"
#include "platform/long_path.h"

namespace songcrate {

namespace {

namespace fs = std::filesystem;

// How often a claim is tried again when the folder's holder removes it meanwhile; each try that meets this
// has seen a run end, so a few are plenty.
constexpr int claim_tries = 20;

// The claims of this process not yet ended, so that the exit at an interrupt can end the one on the folder
// it removes; a lock is closed only by whoever takes it out of this list.
std::mutex claims_mutex;
std::vector<std::pair<fs::path, std::intptr_t>> live_claims;

// The claim's lock, taken out of the list; -1 when another thread ended it already (a later claim may have
// been given the same descriptor since, so the folder must match too).
std::intptr_t take_lock(const fs::path& folder, std::intptr_t lock) {
  const std::lock_guard guard(claims_mutex);
  const auto found = std::find_if(live_claims.begin(), live_claims.end(),
                                  [&](const auto& c) { return c.first == folder && c.second == lock; });
  if (found == live_claims.end()) return -1;
  live_claims.erase(found);
  return lock;
}

fs::path lock_file_of(const fs::path& folder) {
  return folder / fs::path(std::string(claim_lock_file_name));
}

bool empty_all_but_lock(const fs::path& folder) {
  const auto names = names_in(folder);
  if (!names) return false;
  bool emptied = true;
  for (const fs::path& name : *names) {
    if (name == fs::path(std::string(claim_lock_file_name))) continue;
    if (!remove_tree(folder / name)) emptied = false;
  }
  return emptied;
}

// The folder's last step: removed only when empty, so that what another run put in meanwhile stays.
bool remove_if_empty(const fs::path& folder) {
  std::error_code ec;
  fs::remove(long_path(folder), ec);
  return fs::symlink_status(long_path(folder), ec).type() == fs::file_type::not_found;
}

// Empties the folder while the lock is held, then removes the lock file and the folder.
bool remove_claimed(const fs::path& folder, std::intptr_t lock) {
  bool removed = empty_all_but_lock(folder);
  if (take_lock(folder, lock) != -1) removed = remove_claim_file(lock_file_of(folder), lock) && removed;
  return remove_if_empty(folder) && removed;
}

}  // namespace

FolderClaim::FolderClaim(FolderClaim&& other) noexcept
    : folder(std::move(other.folder)), lock(std::exchange(other.lock, -1)) {
  other.folder.clear();
}

FolderClaim& FolderClaim::operator=(FolderClaim&& other) noexcept {
  if (this != &other) {
    if (lock != -1 && take_lock(folder, lock) != -1) close_claim_file(lock);
    folder = std::move(other.folder);
    other.folder.clear();
    lock = std::exchange(other.lock, -1);
  }
  return *this;
}

FolderClaim::~FolderClaim() {
  if (lock != -1 && take_lock(folder, lock) != -1) close_claim_file(lock);
}

ClaimAttempt claim_folder(const fs::path& folder) {
  ClaimAttempt attempt;
  for (int tries = 0; tries < claim_tries; ++tries) {
    std::error_code ec;
    fs::create_directories(long_path(folder), ec);
    if (ec) {
      attempt.error = "Could not create folder " + path_utf8(folder) + ": " + ec.message();
      return attempt;
    }
    std::intptr_t lock = -1;
    switch (lock_claim_file(lock_file_of(folder), &lock, &attempt.error)) {
      case LockStep::locked: {
        {
          const std::lock_guard guard(claims_mutex);
          live_claims.emplace_back(folder, lock);
        }
        attempt.outcome = ClaimOutcome::claimed;
        attempt.claim.folder = folder;
        attempt.claim.lock = lock;
        attempt.error.clear();
        return attempt;
      }
      case LockStep::held:
        attempt.outcome = ClaimOutcome::held_elsewhere;
        return attempt;
      case LockStep::failed:
        attempt.outcome = ClaimOutcome::failed;
        return attempt;
      case LockStep::vanished:
        break;
    }
  }
  attempt.outcome = ClaimOutcome::failed;
  if (attempt.error.empty()) attempt.error = "Could not claim folder " + path_utf8(folder) + ": it kept being removed";
  return attempt;
}

bool empty_claimed_folder(const FolderClaim& claim) {
  return !claim.folder.empty() && empty_all_but_lock(claim.folder);
}

bool remove_claimed_folder(FolderClaim& claim) {
  if (claim.folder.empty()) return false;
  const bool removed = remove_claimed(claim.folder, claim.lock);
  claim.folder.clear();
  claim.lock = -1;
  return removed;
}

SharedFolderUse::SharedFolderUse(SharedFolderUse&& other) noexcept : lock(std::exchange(other.lock, -1)) {}

SharedFolderUse& SharedFolderUse::operator=(SharedFolderUse&& other) noexcept {
  if (this != &other) {
    if (lock != -1) close_claim_file(lock);
    lock = std::exchange(other.lock, -1);
  }
  return *this;
}

SharedFolderUse::~SharedFolderUse() {
  if (lock != -1) close_claim_file(lock);
}

SharedFolderAttempt use_shared_folder(const fs::path& folder, const std::function<void()>& when_alone) {
  SharedFolderAttempt attempt;
  std::error_code ec;
  fs::create_directories(long_path(folder), ec);
  if (ec) {
    attempt.error = "Could not create folder " + path_utf8(folder) + ": " + ec.message();
    return attempt;
  }
  if (!open_shared_lock_file(folder / fs::path(std::string(shared_lock_file_name)), &attempt.use.lock, &attempt.error))
    return attempt;
  attempt.alone = lock_alone_now(attempt.use.lock);
  if (attempt.alone && when_alone) when_alone();
  attempt.ok = lock_shared(attempt.use.lock, &attempt.error);
  return attempt;
}

void remove_folder_at_exit(const fs::path& folder) {
  std::intptr_t lock = -1;
  {
    const std::lock_guard guard(claims_mutex);
    for (const auto& [claimed, held] : live_claims)
      if (claimed == folder) lock = held;
  }
  if (lock == -1) {
    // The program is ending: whatever stays is cleared by the next run that claims the folder.
    static_cast<void>(remove_tree(folder));
    return;
  }
  remove_claimed(folder, lock);
}

}  // namespace songcrate

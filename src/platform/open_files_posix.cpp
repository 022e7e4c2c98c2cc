#include <sys/resource.h>

#include "platform/open_files.h"

namespace songcrate {

namespace {

// More files than a run ever holds (a part per song of a playlist of thousands), and few enough that a child
// that closes every descriptor one by one up to the limit starts without a noticeable wait.
constexpr rlim_t enough_files = 65536;

}  // namespace

void raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > enough_files ? enough_files : limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

std::size_t open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > enough_files)
    return enough_files;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace songcrate

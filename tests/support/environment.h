// Environment overrides for tests: this process's variables, which every child it starts inherits.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace songcrate::test {

// Variables by name, with nothing for one that is not set.
using EnvironmentValues = std::vector<std::pair<std::string, std::optional<std::string>>>;

// A variable's value; nothing when it is not set.
std::optional<std::string> environment_value(const std::string& name);

// Sets the variable, or removes it when `value` is nothing; a refusal is ignored.
void set_environment_value(const std::string& name, const std::optional<std::string>& value);

// Sets (or, given nothing, removes) each variable for the guard's lifetime and puts every earlier value
// back when it dies; never fails.
struct EnvironmentOverride {
  explicit EnvironmentOverride(const EnvironmentValues& values);
  ~EnvironmentOverride();
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

  EnvironmentValues saved;
};

// Sets PATH for the guard's lifetime and puts the old value back when it dies; never fails.
struct PathOverride {
  EnvironmentOverride guard;
  explicit PathOverride(const std::string& value) : guard({{"PATH", value}}) {}
};

// A proxy on a closed loopback port, for every protocol, with the loopback addresses exempt: a child that
// tries to reach anything but this machine fails at once instead of going out to the internet. SponsorBlock
// is turned off for the program run as a child, so that it asks nothing of the internet either.
const EnvironmentValues& dead_proxy_environment();

// The dead proxy, and the program's own fetching of yt-dlp and Deno turned off (SONGCRATE_UPDATE=off), as
// every child of the suite starts: a run that finds Debian's old yt-dlp then only warns, as it did before
// the program fetched anything. The tests of the fetching turn it on against their own server. No ffmpeg
// archive either (SONGCRATE_FFMPEG_ARCHIVE_URL=off): the built-in one lies on the internet.
const EnvironmentValues& offline_environment();

}  // namespace songcrate::test

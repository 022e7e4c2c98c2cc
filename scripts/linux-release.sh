#!/usr/bin/env bash
# Makes the Linux release from the build of scripts/linux-build.sh: songcrate-<version>-linux-x86_64.tar.gz
# holding the folder songcrate-<version>/ with the stripped songcrate, README.txt and
# THIRD-PARTY-NOTICES.txt, and beside it songcrate-<version>-linux-x86_64.debug, the executable's debug
# information for crash reports (songcrate names it in its debug link), both in <build folder>/release/
# (build-linux/ unless a folder is given).
#
# Two runs from one commit with one library prefix give the same bytes: the build leaves out its own folders
# (CMakeLists.txt), and the archive's entries have a fixed order, owner, modes and the time of the commit
# (or SOURCE_DATE_EPOCH), compressed without a name or time. The last line printed is the archive's SHA-256.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
build="${1:-build-linux}"

version="$(sed -n 's/^project(songcrate VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "[linux-release] no version in CMakeLists.txt" >&2; exit 1; }
name="songcrate-$version-linux-x86_64"
notices=linux/THIRD-PARTY-NOTICES.txt

# The notices must describe what the prefix holds: every pinned package and the installed compiler's
# runtime, in exactly those versions (scripts/linux-notices.sh writes them anew).
stale=0
while read -r pin; do
  grep -qxF "Source: Debian source package ${pin%%=*} ${pin#*=}" "$notices" ||
    grep -qF "Source: Debian binary package ${pin%%=*} ${pin#*=} " "$notices" || { echo "  $pin" >&2; stale=1; }
done < <(scripts/linux-deps.sh --pins)
gcc_version="$(dpkg-query -W -f='${Version}' libstdc++-12-dev)"
grep -qF "$gcc_version" "$notices" || { echo "  libstdc++-12-dev=$gcc_version" >&2; stale=1; }
if [ "$stale" -ne 0 ]; then
  echo "[linux-release] $notices does not name the versions above; run scripts/linux-notices.sh" >&2
  exit 1
fi

scripts/linux-build.sh "$build" >&2

commit="$(git rev-parse HEAD 2>/dev/null || echo unknown)"
if [ "$commit" != unknown ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  commit="$commit, with changes not committed"
fi
epoch="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}"

out="$build/release"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
rm -rf "$out"
mkdir -p "$out" "$stage/songcrate-$version"
folder="$stage/songcrate-$version"

# The debug information goes into a file of its own; the executable keeps only a link to it.
objcopy --only-keep-debug "$build/songcrate" "$out/$name.debug"
strip --strip-all -o "$folder/songcrate" "$build/songcrate"
(cd "$out" && objcopy --add-gnu-debuglink="$name.debug" "$folder/songcrate")

cp linux/README.txt "$folder/README.txt"
{
  cat "$notices"
  printf '%s\n' "================================================================================"
  printf 'This release: songcrate %s, built from commit %s of its source.\n' "$version" "$commit"
} >"$folder/THIRD-PARTY-NOTICES.txt"
chmod 0755 "$folder" "$folder/songcrate"
chmod 0644 "$folder/README.txt" "$folder/THIRD-PARTY-NOTICES.txt"

# The GNU format carries no access or change times (the POSIX format's extended headers would).
tar --format=gnu --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
  -C "$stage" -cf - "songcrate-$version" | gzip -9 -n >"$out/$name.tar.gz"

echo "[linux-release] $out/$name.tar.gz ($(stat -c %s "$out/$name.tar.gz") bytes; songcrate" \
  "$(stat -c %s "$folder/songcrate") bytes), debug information: $out/$name.debug" >&2
sha256sum "$out/$name.tar.gz" | cut -d' ' -f1

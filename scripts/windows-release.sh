#!/usr/bin/env bash
# Makes the Windows release from the cross-build of scripts/windows-build.sh: songcrate-<version>-win64.zip
# holding the stripped songcrate.exe, README.txt and THIRD-PARTY-NOTICES.txt, and beside it
# songcrate-<version>-win64.debug, the executable's debug information for crash reports (songcrate.exe names
# it in its debug link), both in <build folder>/release/ (build-mingw/ unless a folder is given).
#
# Two runs from one commit with one library prefix give the same bytes: the build leaves out the link time
# and its own folders (CMakeLists.txt), and the archive's entries have a fixed order, fixed attributes and
# the time of the commit (or SOURCE_DATE_EPOCH). The last line printed is the archive's SHA-256.
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
build="${1:-build-mingw}"
triple=x86_64-w64-mingw32

version="$(sed -n 's/^project(songcrate VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "[windows-release] no version in CMakeLists.txt" >&2; exit 1; }
name="songcrate-$version-win64"
notices=windows/THIRD-PARTY-NOTICES.txt

# The notices must describe what the prefix is built from: every pinned source package and the installed
# cross-compiler's runtime, in exactly those versions (scripts/third-party-notices.sh writes them anew).
stale=0
while read -r pin; do
  grep -qxF "Source: Debian source package ${pin%%=*} ${pin#*=}" "$notices" || { echo "  $pin" >&2; stale=1; }
done < <(sed -n '/^sources=(/,/^)/{s/^  \([a-z0-9.+-]*=[^ ]*\)$/\1/p}' scripts/mingw-deps.sh)
utfcpp_pin="$(sed -n 's/^utfcpp_binary=//p' scripts/mingw-deps.sh)"
grep -qF "Source: Debian binary package ${utfcpp_pin%%=*} ${utfcpp_pin#*=} " "$notices" || { echo "  $utfcpp_pin" >&2; stale=1; }
for pkg in mingw-w64-x86-64-dev gcc-mingw-w64-x86-64-posix-runtime; do
  installed="$(dpkg-query -W -f='${Version}' "$pkg")"
  grep -qF "$installed" "$notices" || { echo "  $pkg=$installed" >&2; stale=1; }
done
if [ "$stale" -ne 0 ]; then
  echo "[windows-release] $notices does not name the versions above; run scripts/third-party-notices.sh" >&2
  exit 1
fi

scripts/windows-build.sh "$build" >&2

commit="$(git rev-parse HEAD 2>/dev/null || echo unknown)"
if [ "$commit" != unknown ] && [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  commit="$commit, with changes not committed"
fi
epoch="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}"

out="$build/release"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
rm -rf "$out"
mkdir -p "$out"

# The debug information goes into a file of its own; the executable keeps only a link to it. binutils writes
# the current time into every PE file it rewrites unless SOURCE_DATE_EPOCH names one: 0 keeps the header's
# time empty, as the link left it.
SOURCE_DATE_EPOCH=0 "$triple-objcopy" --only-keep-debug "$build/songcrate.exe" "$out/$name.debug"
SOURCE_DATE_EPOCH=0 "$triple-strip" --strip-all -o "$stage/songcrate.exe" "$build/songcrate.exe"
(cd "$out" && SOURCE_DATE_EPOCH=0 "$triple-objcopy" --add-gnu-debuglink="$name.debug" "$stage/songcrate.exe")

# Text files as Windows' own editors expect them: CR LF line ends.
sed 's/$/\r/' windows/README.txt >"$stage/README.txt"
{
  cat "$notices"
  printf '%s\n' "================================================================================"
  printf 'This release: songcrate %s, built from commit %s of its source.\n' "$version" "$commit"
} | sed 's/$/\r/' >"$stage/THIRD-PARTY-NOTICES.txt"

python3 - "$out/$name.zip" "$epoch" "$stage/songcrate.exe" "$stage/README.txt" "$stage/THIRD-PARTY-NOTICES.txt" <<'EOF'
import os, sys, time, zipfile
archive, epoch, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
# ZIP times start in 1980 and carry no time zone: the commit's time in UTC, or 1980 for anything earlier.
stamp = max(time.gmtime(epoch)[:6], (1980, 1, 1, 0, 0, 0))
with zipfile.ZipFile(archive, "w") as z:
    for path in files:
        entry = zipfile.ZipInfo(os.path.basename(path), date_time=stamp)
        entry.compress_type = zipfile.ZIP_DEFLATED
        entry.create_system = 0  # MS-DOS attributes, as archives made on Windows have
        entry.external_attr = 0x20  # "archive", the attribute of an ordinary file
        with open(path, "rb") as f:
            z.writestr(entry, f.read(), compresslevel=9)
EOF

echo "[windows-release] $out/$name.zip ($(stat -c %s "$out/$name.zip") bytes), debug information: $out/$name.debug" >&2
sha256sum "$out/$name.zip" | cut -d' ' -f1

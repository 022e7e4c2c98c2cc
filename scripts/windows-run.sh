#!/usr/bin/env bash
# The whole run of the cross-built program under wine: builds the Windows library prefix (cached in
# ~/.cache/songcrate), songcrate.exe, its copy for this run and the Windows stand-ins for yt-dlp, ffmpeg and
# winget into build-mingw/ (or the folder given), then runs the Linux suite's tests that drive them under wine.
# Last, it makes the release ZIP from that songcrate.exe twice (scripts/windows-release.sh), fails unless
# both are the same bytes, and runs the test that unpacks it into a fresh folder and runs the unpacked
# program. Expects the Linux build of scripts/setup.sh in build/.
set -euo pipefail
cd "$(dirname "$0")/.."
windows_build="${1:-build-mingw}"

started=$SECONDS
scripts/windows-build.sh "$windows_build" wine_run_programs
# Made twice: the second must give the same bytes (a time that stripping or archiving wrote would differ).
first="$(scripts/windows-release.sh "$windows_build" | tail -n1)"
second="$(scripts/windows-release.sh "$windows_build" | tail -n1)"
echo "[windows-run] release ZIP SHA-256: $first, made again: $second"
if [ "$first" != "$second" ]; then
  echo "[windows-run] the release ZIP differs between two runs" >&2
  exit 1
fi
release_zip="$(ls "$PWD/$windows_build"/release/songcrate-*-win64.zip)"
echo "[windows-run] Windows build and release ZIP: $((SECONDS - started)) s"

started=$SECONDS
cmake -S . -B build -DSONGCRATE_WINDOWS_EXE="$PWD/$windows_build/songcrate.exe" \
  -DSONGCRATE_WINDOWS_RELEASE_ZIP="$release_zip" >/dev/null
cmake --build build -j"$(nproc)" --target songcrate_tests
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ctest --test-dir build --output-on-failure --no-tests=error -R 'UnderWine$' -E 'ReleaseArchiveUnderWine$' | tee "$log"
# The release as a user gets it, after the runs of the build's own executable.
ctest --test-dir build --output-on-failure --no-tests=error -R 'ReleaseArchiveUnderWine$' | tee -a "$log"
# A test that skips itself here would mean the Windows executable never reached it.
if grep -q '\*\*\*Skipped' "$log"; then
  echo "[windows-run] a run under wine was skipped" >&2
  exit 1
fi
echo "[windows-run] runs under wine: $((SECONDS - started)) s"

#!/usr/bin/env bash
# Times the pack archive against Info-ZIP's `zip -6 -r -q` on the same tree: 200 MB of incompressible
# "MP3s" (40 files of 5 MB) with their amplitude JSON files and a playlist script. Each tool runs three
# times, alternating, from a warm page cache; the best wall time of each counts (the machine may be shared),
# and the CPU time (user + system) of that run is shown beside it.
# Usage: bench/archive.sh [work folder]   (default: a fresh folder under /tmp, removed afterwards)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j2 --target bench_archive >/dev/null

work=${1:-}
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/songcrate-bench-archive.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mods="$work/mods"
pack="$mods/Bench_Songcrate"
rm -rf "$mods" "$work/reference.zip"
mkdir -p "$pack/art/sound/music" "$pack/vehicles/common/lua/songs" "$pack/ui/modules/apps/covers"

for i in $(seq -w 1 40); do
  head -c 5242880 /dev/urandom >"$pack/art/sound/music/Song_$i.mp3"
done
python3 - "$pack/art/sound/music" <<'PY'
import json, random, sys
random.seed(1)
for i in range(1, 41):
    with open(f"{sys.argv[1]}/Song_{i:02d}_data.json", "w") as f:
        json.dump({"rate": 20, "amplitudes": [round(random.random(), 4) for _ in range(6000)]}, f)
PY
printf 'local songs = {}\n' >"$pack/vehicles/common/lua/songs/bench_playlist.lua"
cat "$pack"/art/sound/music/* >/dev/null

# Runs a command, printing "wall cpu" in seconds.
measure() {
  local TIMEFORMAT='%R %U %S'
  { time "$@" >/dev/null 2>&1; } 2>&1 | awk '{ printf "%.2f %.2f\n", $1, $2 + $3 }'
}
ours() { "$root/build/bench_archive" "$pack" Bench; }
theirs() { rm -f "$work/reference.zip"; (cd "$pack" && zip -6 -r -q "$work/reference.zip" .); }

best_ours="" best_theirs=""
for run in 1 2 3; do
  r=$(measure ours)
  if [ -z "$best_ours" ] || awk -v a="${r% *}" -v b="${best_ours% *}" 'BEGIN { exit !(a < b) }'; then best_ours=$r; fi
  r=$(measure theirs)
  if [ -z "$best_theirs" ] || awk -v a="${r% *}" -v b="${best_theirs% *}" 'BEGIN { exit !(a < b) }'; then best_theirs=$r; fi
done
unzip -tq "$mods/Bench_Songcrate.zip" >/dev/null

printf 'tree: %s MB in %s files\n' "$(du -sm "$pack" | cut -f1)" "$(find "$pack" -type f | wc -l)"
printf '%-20s %8s %8s %12s\n' "" "wall s" "cpu s" "bytes"
printf '%-20s %8s %8s %12s\n' "create_zip_archive" ${best_ours} "$(stat -c %s "$mods/Bench_Songcrate.zip")"
printf '%-20s %8s %8s %12s\n' "zip -6 -r -q" ${best_theirs} "$(stat -c %s "$work/reference.zip")"
awk -v a="${best_ours% *}" -v b="${best_theirs% *}" 'BEGIN { printf "ratio (ours / zip, wall): %.2f\n", a / b }'

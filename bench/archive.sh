#!/usr/bin/env bash
# Times the pack archive for a pack of 100 songs (each a 3 MB "MP3" and a 1.5 MB bass track of incompressible
# bytes, and an amplitude file) and a playlist script: a first run deflates everything; a re-run with one new
# song copies the 100 kept songs' entries from the first archive as they are and deflates only the new one.
# Prints the best wall time of three runs of each (the machine may be shared), the CPU time and peak memory
# of that run, the re-run's ratio to the first run, and Info-ZIP's `zip -6 -r -q` on the same tree.
# Usage: bench/archive.sh [work folder]   (default: a fresh folder under /tmp, removed afterwards; Linux)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
bench="$(build_bench_target bench_archive)"

work=${1:-}
if [ -z "$work" ]; then
  work=$(mktemp -d /tmp/songcrate-bench-archive.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
pack="$work/pack"
new="$work/new"
rm -rf "$pack" "$new" "$work"/*.zip
mkdir -p "$pack/art/sound/music" "$pack/vehicles/common/lua/songs" "$new/art/sound/music"

song() {  # folder, name
  head -c 3145728 /dev/urandom >"$1/art/sound/music/$2.mp3"
  head -c 1572864 /dev/urandom >"$1/art/sound/music/$2_bass.mp3"
  python3 -c 'import random, sys; random.seed(sys.argv[1]); print("{\"interval\":15.0,\"values\":[" + ",".join(str(round(random.random(), 2)) for _ in range(4000)) + "]}", end="")' "$2" \
    >"$1/art/sound/music/$2_data.json"
}
for i in $(seq -w 1 100); do song "$pack" "Song_$i"; done
song "$new" "New_Song"
printf 'local songs = {}\n' >"$pack/vehicles/common/lua/songs/bench_playlist.lua"
cat "$pack"/art/sound/music/* "$new"/art/sound/music/* >/dev/null

# Runs a command, printing "wall cpu peak-MB".
measure() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >/dev/null 2>&1
  awk '{ printf "%.2f %.2f %.0f\n", $1, $2 + $3, $4 / 1024 }' "$work/time.txt"
}
best() {  # label, output, command...: the run of least wall time of three
  local label=$1 output=$2 r b=""
  shift 2
  for _ in 1 2 3; do
    rm -f "$output"
    r=$(measure "$@")
    if [ -z "$b" ] || awk -v a="${r%% *}" -v c="${b%% *}" 'BEGIN { exit !(a < c) }'; then b=$r; fi
  done
  printf '%-36s %8s %8s %8s\n' "$label" ${b}
  echo "$b" >"$work/$label.best"
}

printf 'pack: %s MB in %s files, one new song of %s MB\n' "$(du -sm "$pack" | cut -f1)" "$(find "$pack" -type f | wc -l)" \
  "$(du -sm "$new" | cut -f1)"
printf '%-36s %8s %8s %8s\n' "" "wall s" "cpu s" "peak MB"
best first-run "$work/first.zip" "$bench" full "$pack" "$work/first.zip"
best re-run "$work/second.zip" "$bench" rerun "$work/first.zip" "$new" "$work/second.zip"
best zip-6 "$work/reference.zip" zip -6 -r -q "$work/reference.zip" "$pack"
unzip -tq "$work/second.zip" >/dev/null
awk -v a="$(cut -d' ' -f1 "$work/re-run.best")" -v b="$(cut -d' ' -f1 "$work/first-run.best")" \
  'BEGIN { printf "re-run / first run (wall): %.3f (target <= 0.25)\n", a / b }'
awk -v a="$(cut -d' ' -f1 "$work/first-run.best")" -v b="$(cut -d' ' -f1 "$work/zip-6.best")" \
  'BEGIN { printf "first run / zip -6 (wall): %.2f\n", a / b }'
awk -v m="$(cut -d' ' -f3 "$work/re-run.best")" -v n="$(cut -d' ' -f3 "$work/first-run.best")" \
  'BEGIN { printf "peak memory: first run %d MB, re-run %d MB (target <= 100)\n", n, m }'

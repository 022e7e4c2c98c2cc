#!/usr/bin/env bash
# Times the pack archive against Info-ZIP's `zip -6 -r -q` on the same tree: ~200 MB of incompressible
# "MP3s" (40 files of 5 MB) with their bass tracks' JSON companions and a playlist script.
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
rm -rf "$mods"
mkdir -p "$pack/art/sound/music" "$pack/vehicles/common/lua/songs" "$pack/ui/modules/apps/album_covers"

for i in $(seq -w 1 40); do
  head -c 5242880 /dev/urandom >"$pack/art/sound/music/Song_$i.mp3"
  python3 -c "import json,random; random.seed('$i'); print(json.dumps({'rate': 20, 'amplitudes': [round(random.random(), 4) for _ in range(6000)]}))" \
    >"$pack/art/sound/music/Song_${i}_data.json"
done
printf 'local songs = {}\n' >"$pack/vehicles/common/lua/songs/bench_playlist.lua"
tree_mb=$(du -sm "$pack" | cut -f1)

# Both read the same tree from the page cache.
cat "$pack"/art/sound/music/* >/dev/null

now() { date +%s.%N; }

start=$(now)
"$root/build/bench_archive" "$pack" Bench >/dev/null
ours=$(echo "$(now) - $start" | bc)
ours_size=$(stat -c %s "$mods/Bench_Songcrate.zip")

start=$(now)
(cd "$pack" && zip -6 -r -q "$work/reference.zip" .)
theirs=$(echo "$(now) - $start" | bc)
theirs_size=$(stat -c %s "$work/reference.zip")

unzip -tq "$mods/Bench_Songcrate.zip" >/dev/null

printf 'tree: %s MB (%s files)\n' "$tree_mb" "$(find "$pack" -type f | wc -l)"
printf 'create_zip_archive: %6.2f s  archive %s bytes\n' "$ours" "$ours_size"
printf 'zip -6 -r -q:       %6.2f s  archive %s bytes\n' "$theirs" "$theirs_size"
printf 'ratio (ours / zip): %.2f\n' "$(echo "$ours / $theirs" | bc -l)"

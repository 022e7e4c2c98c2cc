#!/usr/bin/env bash
# Builds one pack from a local playlist of 400 entries of which 395 are gone (served by the test fixtures:
# yt-dlp with the test plugin, the loopback server), first as YouTube answers for gone videos, then with
# them marked in the listing as YouTube marks private and deleted videos. Prints for each the yt-dlp starts,
# the video extractions, the wall time, the time some outside program (yt-dlp, ffmpeg) was running, and the
# rest, spent in our own code, per entry.
# Child processes are timed by shims put first on PATH that log each run's start and end.
# Usage: bench/gone.sh [entries] [available]   (defaults: 400 entries, 5 available)
# Targets: unmarked, yt-dlp starts <= 5, video extractions <= 400 and own time per entry <= 60 ms;
# marked, video extractions = the available videos.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
entries=${1:-400}
available=${2:-5}

source bench/common.sh
build_bench_target bench_gone >/dev/null

work=$(mktemp -d /tmp/songcrate-bench-gone.XXXXXX)
trap 'rm -rf "$work"' EXIT
write_child_shims "$work/bin" "$work/children.log"

for marked in 0 1; do
  log="$work/children.log"
  : >"$log"
  PATH="$work/bin:$PATH" \
    "$root/build/bench_gone" "$work/result-$marked.txt" "$entries" "$available" "$marked" >/dev/null
  awk -v entries="$entries" -v available="$available" -v marked="$marked" '
    function verdict(ok) { return ok ? "met" : "MISSED" }
    FNR == NR { value[$1] = $2; next }
    # Only the children of the run itself: the fixture makes its media with ffmpeg before.
    $3 >= value["from"] && $4 <= value["to"] { k = ++count; start[k] = $3; end[k] = $4 }
    END {
      # The time at least one child ran (children of the audio pass overlap).
      for (k = 2; k <= count; k++) {
        t = start[k]; e = end[k]
        for (j = k - 1; j >= 1 && start[j] > t; j--) { start[j + 1] = start[j]; end[j + 1] = end[j] }
        start[j + 1] = t; end[j + 1] = e
      }
      reach = -1
      for (k = 1; k <= count; k++) {
        if (start[k] > reach) { busy += end[k] - start[k]; reach = end[k] }
        else if (end[k] > reach) { busy += end[k] - reach; reach = end[k] }
      }
      own = value["wall"] - busy
      printf "%s: %d entries, %d available\n", marked ? "gone entries marked in the listing" : "gone entries unmarked",
             entries, available
      printf "  wall %.2f s, some child running %.2f s, own code %.2f s = %.1f ms per entry\n", value["wall"], busy,
             own, 1000 * own / entries
      if (marked) {
        printf "  video extractions: %d -- target %d: %s\n", value["extractions"], available,
               verdict(value["extractions"] == available)
      } else {
        printf "  yt-dlp starts: %d -- target <= 5: %s\n", value["starts"], verdict(value["starts"] <= 5)
        printf "  video extractions: %d -- target <= %d: %s\n", value["extractions"], entries,
               verdict(value["extractions"] <= entries)
        printf "  own time per entry: %.1f ms -- target <= 60: %s\n", 1000 * own / entries,
               verdict(1000 * own / entries <= 60)
      }
    }' "$work/result-$marked.txt" "$log"
done

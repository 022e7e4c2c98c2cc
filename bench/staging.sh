#!/usr/bin/env bash
# The room a first run takes on disk: builds one pack from a local playlist (20 songs of 30 s unless told,
# served by the test fixtures) while a thread notes every 2 ms how many bytes the mods folder holds (the
# staging folder with the songs' parts, the archive being written, the pack), and prints the peak against
# the pack's size.
# Usage: bench/staging.sh [songs] [seconds of audio per song]   (Linux)
# Target: the peak at most the pack's size and one song's part more.
set -euo pipefail
cd "$(dirname "$0")/.."
songs=${1:-20}
seconds=${2:-30}
. bench/common.sh
bench="$(build_bench_target bench_staging)"

work=$(mktemp -d /tmp/songcrate-bench-staging.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bench" "$work/result.txt" "$songs" "$seconds" >/dev/null
awk -v songs="$songs" -v seconds="$seconds" '
  $1 == "peak" { peak = $2 } $1 == "pack" { pack = $2 } $1 == "samples" { samples = $2 }
  END {
    part = pack / songs
    printf "first run of %d songs of %d s: pack %.2f MB, peak of the mods folder %.2f MB (%d samples)\n",
           songs, seconds, pack / 1048576, peak / 1048576, samples
    printf "peak over the pack: %.3f, the pack and %.2f songs more -- target <= 1 song more: %s\n", peak / pack,
           (peak - pack) / part, (peak - pack) <= part ? "met" : "MISSED"
  }' "$work/result.txt"

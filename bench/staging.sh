#!/usr/bin/env bash
# The room a first run takes on disk: builds one pack from a local playlist (20 songs of 30 s unless told,
# served by the test fixtures) while a thread notes every 2 ms how many bytes the mods folder holds (the
# staging folder with the downloads, the decoded audio and the songs' parts, the archive being written, the
# pack), and prints the peak while the archive is written and over the whole run against the pack's size.
# Usage: bench/staging.sh [songs] [seconds of audio per song]   (Linux)
# Target: while the archive is written, at most the pack's size and one song's part more.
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
  $1 == "peak" { peak = $2 } $1 == "join" { join = $2 } $1 == "pack" { pack = $2 } $1 == "samples" { samples = $2 }
  END {
    part = pack / songs
    printf "first run of %d songs of %d s: pack %.2f MB (%d samples of the mods folder)\n", songs, seconds,
           pack / 1048576, samples
    printf "while the archive is written: peak %.2f MB, %.3f of the pack, the pack and %.2f songs more " \
           "-- target <= 1 song more: %s\n", join / 1048576, join / pack, (join - pack) / part,
           (join - pack) <= part ? "met" : "MISSED"
    printf "over the whole run (the decoded audio of the songs being converted included): peak %.2f MB, " \
           "%.3f of the pack\n", peak / 1048576, peak / pack
  }' "$work/result.txt"

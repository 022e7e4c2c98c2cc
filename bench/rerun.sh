#!/usr/bin/env bash
# Times a re-run under the same name: the program as built (build/songcrate, its real console, a temporary
# home) makes a pack of a local playlist (the test plugin and the loopback server), then runs again after one
# song of the playlist was replaced by another. The second run should take the other songs from the first
# pack: it asks for one video and downloads one song.
# Prints, for each round, both runs' wall time and counts, and the second run's time over the first's.
# Usage: bench/rerun.sh [songs] [seconds of audio per song] [rounds]   (defaults: 10 songs of 30 s, 1 round)
# SONGCRATE_FIXTURE_DELAY=2 makes every video extraction take 2 s more, as YouTube's do (the target's setting).
# Targets for the second run: 1 extraction, 1 song downloaded, <= 0.2 of the first run's time with the delay.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
songs=${1:-10}
seconds=${2:-30}
rounds=${3:-1}

driver=$(build_bench_target bench_rerun)
work=$(mktemp -d /tmp/songcrate-bench-rerun.XXXXXX)
trap 'rm -rf "$work"' EXIT

status=0
"$driver" "$work/figures.txt" "$songs" "$seconds" "$rounds" || status=$?

awk -v songs="$songs" -v seconds="$seconds" -v delay="${SONGCRATE_FIXTURE_DELAY:-0}" '
  BEGIN {
    printf "playlist: %d songs of %d s audio each (local fixture), %s s per extraction\n", songs, seconds, delay
    printf "second run: the same playlist under the same name, one song replaced by a new one\n"
    printf "%-5s %-6s %8s %5s %11s %8s %10s %5s %9s\n", "round", "run", "wall s", "exit", "extractions",
           "listings", "downloaded", "kept", "in script"
  }
  $1 == "run" {
    printf "%-5d %-6s %8.2f %5d %11d %8d %10d %5d %9d\n", $2, $3, $4, $5, $6, $7, $8, $9, $10
    if ($5 != 0) failed = 1
    if ($3 == "first") { first[$2] = $4 } else {
      second[$2] = $4; extractions[$2] = $6; downloaded[$2] = $8; rounds++
    }
  }
  function verdict(ok) { return ok ? "met" : "MISSED" }
  END {
    delayed = (delay + 0 > 0)
    for (r = 1; r <= rounds; r++) {
      printf "round %d, second run: %d extraction(s) -- target 1: %s; %d song(s) downloaded -- target 1: %s; " \
             "time %.2f s / %.2f s = %.3f of the first\n", r, extractions[r], verdict(extractions[r] == 1),
             downloaded[r], verdict(downloaded[r] == 1), second[r], first[r], second[r] / first[r]
      sum_first += first[r]; sum_second += second[r]
    }
    ratio = sum_second / sum_first
    kind = delayed ? "with the extraction delay; the target is set for 2 s" : "no delay: the target does not apply"
    printf "second run over first, %d round(s): %.3f -- target <= 0.2 (%s)%s\n", rounds, ratio, kind,
           delayed ? ": " verdict(ratio <= 0.2) : ""
    if (failed) print "a run failed (non-zero exit): its figures are not a benchmark"
  }' "$work/figures.txt"
if [ "$status" -ne 0 ]; then
  for transcript in "$work"/round*_*.txt; do
    echo "--- $(basename "$transcript")"
    tr '\r' '\n' <"$transcript" | grep -v '%' | tail -40
  done
fi
exit "$status"

#!/usr/bin/env bash
# Times a run's fetching and packing (the covers pass describing one video at a time while, beside it, the
# songs download as soon as they are described and a pool converts them, makes their Subwoofer data and their
# parts; then the script, the mosaic and the archive) over a local playlist (10 songs unless told) served by
# the test fixtures (yt-dlp with the test plugin, the loopback server). Prints its wall time, how many yt-dlp and ffmpeg processes it started, their summed run time
# ("children s", more than the wall time when they overlap), the time at least one of them ran ("a child s"),
# and the rest, spent in our own code only (HTTP, files, bookkeeping, the amplitude decode).
# Child processes are counted by shims put first on PATH that log each run's start and end; a child of
# yt-dlp is counted apart, as it lies inside its parent's time.
# Then: the time from the last description's answer (the covers pass's end) to the packed archive (the
# script, the mosaic and the archive joining the songs' parts, as a run's end makes them), over one song's own
# work alone (its download from its record, its conversion and its Subwoofer data); the CPU use
# over the run (user + sys of the program and its children, over wall time x cores); the program's peak
# memory. Then it times whole runs against a plain sequence of the same outside commands (the listing, one
# extractor run per video and pass with yt-dlp converting, the Subwoofer data made in line), alternating, and
# prints the ratio.
# Usage: bench/acquire.sh [songs] [seconds of audio per song] [rounds]   (defaults: 10 songs of 30 s, 3 rounds)
# SONGCRATE_FIXTURE_DELAY=2 makes every video extraction take 2 s more, as YouTube's do.
# The program's runs ask SponsorBlock about every song as a run does, of a loopback server over HTTPS whose
# answers mark each song's first two seconds (judged, with the download's length read, and not cut: a song
# of 30 s would keep less than 30 s); the plain sequence asks nothing. SONGCRATE_BENCH_SPONSORBLOCK=off leaves
# SponsorBlock out of the program's runs too, for the time the questions add.
# Targets: N video extractions for N videos (plus one per fallback-format retry); ratio to the plain sequence
# <= 0.35 offline, <= 0.40 with the 2 s delay; the end over one song's work <= 1.5; peak memory <= 150 MB
# for 10 songs.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
songs=${1:-10}
seconds=${2:-30}
rounds=${3:-3}

if [ ! -f build/CMakeCache.txt ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build build -j2 --target bench_acquire >/dev/null

work=$(mktemp -d /tmp/songcrate-bench-acquire.XXXXXX)
trap 'rm -rf "$work"' EXIT
log="$work/children.log"
: >"$log"
source bench/common.sh
write_child_shims "$work/bin" "$log"

status=0
PATH="$work/bin:$PATH" "$root/build/bench_acquire" "$work/passes.txt" "$songs" "$seconds" "$rounds" \
  >"$work/console.txt" || status=$?

awk -v songs="$songs" -v seconds="$seconds" -v delay="${SONGCRATE_FIXTURE_DELAY:-0}" '
  function verdict(ok) { return ok ? "met" : "MISSED" }
  FNR == NR && $1 == "pid" { parent = $2; next }
  FNR == NR && $1 == "extractions" { extractions = $2; videos = $3; listings = $4; retries = $5; again = $6; next }
  FNR == NR && $1 == "round" { rounds++; ours[rounds] = $2; plain[rounds] = $3; next }
  FNR == NR && $1 == "tail" { tail = $2; one_song = $3; packing = $4; next }
  FNR == NR && $1 == "usage" { cpu = $2; cpu_wall = $3; cores = $4; peak_kb = $5; next }
  FNR == NR { pass[++n] = $1; from[n] = $2; to[n] = $3; ok[n] = $4; files[n] = $5; next }
  {
    for (i = 1; i <= n; i++) {
      if ($3 >= from[i] && $4 <= to[i]) {
        if ($2 == parent || $5 == parent) {
          runs[i, $1]++; busy[i] += $4 - $3
          k = ++count[i]; start[i, k] = $3; end[i, k] = $4
        } else { nested[i]++ }
      }
    }
  }
  # The time at least one direct child was running in pass i: the children overlap when the pass makes the
  # Subwoofer data of one song while yt-dlp downloads the next.
  function covered(i,    k, j, t, e, total, reach) {
    for (k = 2; k <= count[i]; k++) {
      t = start[i, k]; e = end[i, k]
      for (j = k - 1; j >= 1 && start[i, j] > t; j--) { start[i, j + 1] = start[i, j]; end[i, j + 1] = end[i, j] }
      start[i, j + 1] = t; end[i, j + 1] = e
    }
    total = 0; reach = -1
    for (k = 1; k <= count[i]; k++) {
      if (start[i, k] > reach) { total += end[i, k] - start[i, k]; reach = end[i, k] }
      else if (end[i, k] > reach) { total += end[i, k] - reach; reach = end[i, k] }
    }
    return total
  }
  END {
    printf "playlist: %d songs of %d s audio each (local fixture), %s s per extraction\n", songs, seconds, delay
    printf "\none run (both passes side by side):\n"
    printf "%-8s %8s %7s %7s %12s %10s %10s %10s %6s\n", "pass", "wall s", "yt-dlp", "ffmpeg", "nested runs",
           "children s", "a child s", "own code s", "files"
    for (i = 1; i <= n; i++) {
      wall = to[i] - from[i]
      waiting = covered(i)
      printf "%-8s %8.2f %7d %7d %12d %10.2f %10.2f %10.2f %6d%s\n", pass[i], wall, runs[i, "yt-dlp"],
             runs[i, "ffmpeg"], nested[i], busy[i], waiting, wall - waiting, files[i],
             ok[i] ? "" : "  (pass failed)"
      printf "%-8s some child running: %.1f%% of wall time, only own code: %.1f%%\n", "", 100 * waiting / wall,
             100 * (wall - waiting) / wall
      starts += runs[i, "yt-dlp"]
    }
    target = videos + retries
    printf "video extractions: %d for %d videos (%d fallback-format retries, %d extractions to download) " \
           "-- target %d: %s\n", extractions, videos, retries, again, target, verdict(extractions == target)
    printf "playlist listings: %d -- target 1: %s\n", listings, verdict(listings == 1)
    printf "yt-dlp starts: %d: the listing, one describing run, and one download run per batch of songs " \
           "described while the one before downloaded\n", starts
    if (one_song > 0) {
      printf "last description to the packed archive: %.2f s (of which the script, the mosaic and the " \
             "archive %.2f s); one song alone (download, conversion, Subwoofer data): %.2f s; ratio %.2f " \
             "-- target <= 1.5 (with the delay; offline the descriptions end long before): %s\n", tail, packing,
             one_song, tail / one_song, verdict(tail / one_song <= 1.5)
    }
    printf "CPU use over the run: %.2f s user+sys of %.2f s wall x %d cores = %.0f%%\n", cpu, cpu_wall, cores,
           100 * cpu / (cpu_wall * cores)
    printf "peak memory of the program: %.1f MB -- target <= 150 MB for 10 songs: %s\n", peak_kb / 1024,
           verdict(peak_kb / 1024 <= 150)
    if (!rounds) exit
    printf "\nwhole runs against a plain sequence of the same outside commands (alternating):\n"
    for (r = 1; r <= rounds; r++) {
      printf "round %d: whole run %.2f s, plain sequence %.2f s, ratio %.3f\n", r, ours[r], plain[r],
             ours[r] / plain[r]
      sum_ours += ours[r]; sum_plain += plain[r]
    }
    ratio = sum_ours / sum_plain
    delayed = (delay + 0 > 0)
    limit = delayed ? 0.40 : 0.35
    kind = delayed ? "with the extraction delay; the target is set for 2 s" : "offline"
    printf "ratio over %d rounds: %.3f -- target <= %.2f (%s): %s\n", rounds, ratio, limit, kind,
           verdict(ratio <= limit)
  }' "$work/passes.txt" "$log"
if [ "$status" -ne 0 ]; then
  echo "bench_acquire failed (exit $status); the end of its console:"
  tr '\r' '\n' <"$work/console.txt" | grep -v '%' | tail -40
fi
exit "$status"

#!/usr/bin/env bash
# Times the two acquisition passes (covers and metadata, then audio) over a local playlist of 10 songs
# served by the test fixtures (yt-dlp with the test plugin, the loopback server). Prints each pass's wall
# time, how many yt-dlp and ffmpeg processes it started, and the share of its wall time spent waiting on
# those child processes rather than in our own code (HTTP, files, bookkeeping).
# Child processes are counted by shims put first on PATH that log each run's start and end; a child of
# yt-dlp (its own ffmpeg calls) is counted apart, as it lies inside its parent's time.
# Then it times whole runs (both passes) against a plain sequence of the same outside commands (one
# extractor run per video and pass, the Subwoofer data made in line), alternating, and prints the ratio.
# Usage: bench/acquire.sh [songs] [seconds of audio per song] [rounds]   (defaults: 10 songs of 30 s, 3 rounds)
# SONGCRATE_FIXTURE_DELAY=2 makes every video extraction take 2 s more, as YouTube's do; the count of video
# extractions of one run is printed first (the listing not counted).
# Targets: N extractions for N videos; ratio to the plain sequence <= 0.75 offline, <= 0.6 with the 2 s delay.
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
mkdir -p "$work/bin"
log="$work/children.log"
: >"$log"
for program in yt-dlp ffmpeg ffprobe; do
  real=$(command -v "$program")
  cat >"$work/bin/$program" <<SHIM
#!/usr/bin/env bash
start=\$(date +%s.%N)
"$real" "\$@"
status=\$?
echo "$program \$PPID \$start \$(date +%s.%N)" >>"$log"
exit \$status
SHIM
  chmod +x "$work/bin/$program"
done

PATH="$work/bin:$PATH" "$root/build/bench_acquire" "$work/passes.txt" "$songs" "$seconds" "$rounds" >"$work/console.txt"

awk -v songs="$songs" -v seconds="$seconds" -v delay="${SONGCRATE_FIXTURE_DELAY:-0}" '
  FNR == NR && $1 == "pid" { parent = $2; next }
  FNR == NR && $1 == "extractions" { extractions = $2; videos = $3; next }
  FNR == NR && $1 == "round" { rounds++; ours[rounds] = $2; plain[rounds] = $3; next }
  FNR == NR { pass[++n] = $1; from[n] = $2; to[n] = $3; ok[n] = $4; files[n] = $5; next }
  {
    for (i = 1; i <= n; i++) {
      if ($3 >= from[i] && $4 <= to[i]) {
        if ($2 == parent) { runs[i, $1]++; busy[i] += $4 - $3 } else { nested[i]++ }
      }
    }
  }
  END {
    printf "playlist: %d songs of %d s audio each (local fixture), %s s per extraction\n", songs, seconds, delay
    printf "video extractions in one run: %d for %d videos (yt-dlp starts: see the two passes below)\n", extractions, videos
    printf "%-8s %8s %7s %7s %12s %10s %10s %6s\n", "pass", "wall s", "yt-dlp", "ffmpeg", "nested runs",
           "children s", "own code s", "files"
    for (i = 1; i <= n; i++) {
      wall = to[i] - from[i]
      printf "%-8s %8.2f %7d %7d %12d %10.2f %10.2f %6d%s\n", pass[i], wall, runs[i, "yt-dlp"],
             runs[i, "ffmpeg"], nested[i], busy[i], wall - busy[i], files[i], ok[i] ? "" : "  (pass failed)"
      printf "%-8s children: %.1f%% of wall time, own code: %.1f%%\n", "", 100 * busy[i] / wall,
             100 * (wall - busy[i]) / wall
    }
    for (r = 1; r <= rounds; r++) {
      printf "round %d: whole run %.2f s, plain sequence %.2f s, ratio %.3f\n", r, ours[r], plain[r],
             ours[r] / plain[r]
      sum_ours += ours[r]; sum_plain += plain[r]
    }
    if (rounds) printf "ratio over %d rounds: %.3f\n", rounds, sum_ours / sum_plain
  }' "$work/passes.txt" "$log"

#!/usr/bin/env bash
# Measures how exactly the program's conversion cuts out the parts SponsorBlock marks: songs of 60 s whose
# music is noise and whose parts to cut are a 2000 Hz tone, as AAC in M4A and as Opus in WebM, cut by the
# conversion a run makes and decoded again. Per song: the MP3's length against the media's less the cuts, and
# where each kept part's first 50 ms lie in the MP3 (matched sample by sample against the decoded media)
# against where the kept parts' lengths put them. A sample at 44.1 kHz is 0.023 ms.
# Usage: bench/cut.sh   (needs ffmpeg with libopus; builds build/bench_cut)
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/common.sh
bench="$(build_bench_target bench_cut)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" "$work"

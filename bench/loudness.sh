#!/usr/bin/env bash
# Levelling over a pack of mixed levels: ten songs made here (pink noise and a tone, most run through a limiter
# as masters are, from about -26 to -7 LUFS, one of them quiet with loud bursts, so that its peaks hold its
# gain back), 48 kHz stereo Opus and AAC as YouTube serves them. Each song is converted as before songs were
# levelled and as now (build/bench_loudness); ffmpeg's ebur128 filter then measures the downloads and the
# levelled MP3s. Prints each song's loudness before and after, the spread (max - min) of integrated loudness
# before and after (the peak-capped songs apart), the true peaks of the raised songs' MP3s, and the CPU time of
# ffmpeg's children per song, levelled against plain.
# Usage: bench/loudness.sh [seconds per song]   (default 60; needs ffmpeg; Linux)
# Targets: spread after <= 1 LU except peak-capped songs; raised songs' MP3 true peak <= -1 dBTP; CPU per song
# <= +30 % of the plain conversion.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

source bench/common.sh
bench="$(build_bench_target bench_loudness)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# «name» «extension» «gain in dB before the limiter»
songs=(
  "s01 webm 7" "s02 m4a 10" "s03 webm 13" "s04 webm 16" "s05 m4a 19"
  "s06 webm 22" "s07 webm 25" "s08 m4a 28" "s09 webm 31" "s10 webm peaky"
)
inputs=()
for spec in "${songs[@]}"; do
  read -r name ext gain <<<"$spec"
  file="$work/$name.$ext"
  codec=(-c:a libopus -b:a 128k)
  [ "$ext" = m4a ] && codec=(-c:a aac -b:a 128k)
  if [ "$gain" = peaky ]; then
    wave="0.03*sin(2*PI*330*t)+0.02*sin(2*PI*440*t)+if(lt(mod(t,2),0.002),0.8*sin(2*PI*2500*t),0)"
    ffmpeg -v error -y -f lavfi -i "aevalsrc='$wave|$wave':s=48000:d=$seconds" "${codec[@]}" "$file"
  else
    seed=${name#s0}; seed=${seed#s}
    ffmpeg -v error -y -f lavfi -i "anoisesrc=color=pink:amplitude=0.3:seed=$seed:duration=$seconds:sample_rate=48000" \
      -f lavfi -i "sine=frequency=$((110 * seed)):duration=$seconds:sample_rate=48000" \
      -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo,volume=${gain}dB,alimiter=limit=0.89:level=false" \
      "${codec[@]}" "$file"
  fi
  inputs+=("$file")
done

# «integrated LUFS» «true peak dBTP» of a file, from ffmpeg's ebur128 summary.
measure() {
  ffmpeg -nostdin -nostats -i "$1" -af ebur128=peak=true -f null - 2>&1 |
    awk '/I:/ { i = $2 } /Peak:/ { p = $2 } END { print i, p }'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" "$work" "${inputs[@]}" >"$work/bench.txt"

printf "%-5s %10s %9s %10s %9s %8s %8s %8s %s\n" song "in LUFS" "in dBTP" "out LUFS" "out dBTP" "gain dB" "plain s" "lev. s" peak
while read -r name plain levelled lufs gain kind; do
  input=$(ls "$work/$name".*[a-z0-9] | grep -v '\.mp3$' | head -1)
  read -r in_i in_p < <(measure "$input")
  read -r out_i out_p < <(measure "$work/$name.levelled.mp3")
  printf "%-5s %10s %9s %10s %9s %8s %8s %8s %s\n" "$name" "$in_i" "$in_p" "$out_i" "$out_p" "$gain" "$plain" "$levelled" "$kind"
done <"$work/bench.txt" | tee "$work/table.txt"

awk '
  NR > 0 {
    n++; in_i = $2; out_i = $4; out_p = $5; gain = $6; plain += $7; lev += $8
    if (n == 1 || in_i < in_min) in_min = in_i
    if (n == 1 || in_i > in_max) in_max = in_i
    capped = (gain + 0 < -14 - in_i - 0.5)
    if (capped) { capped_n++; capped_list = capped_list " " $1 } else {
      if (m++ == 0 || out_i < out_min) out_min = out_i
      if (m == 1 || out_i > out_max) out_max = out_i
    }
    if (gain + 0 > 0 && out_p + 0 > worst_raised) worst_raised = out_p + 0
    if (gain + 0 > 0) raised++
  }
  BEGIN { worst_raised = -99 }
  END {
    printf "\nspread of integrated loudness: before %.1f LU (%.1f to %.1f LUFS), after %.1f LU over %d songs " \
           "(%.1f to %.1f LUFS; peak-capped apart:%s) -- target <= 1 LU: %s\n", in_max - in_min, in_min, in_max,
           out_max - out_min, m, out_min, out_max, capped_list, (out_max - out_min <= 1) ? "met" : "MISSED"
    printf "raised songs: %d; highest MP3 true peak among them %.1f dBTP -- target <= -1: %s\n", raised, worst_raised,
           (worst_raised <= -1) ? "met" : "MISSED"
    printf "CPU of ffmpeg per song: plain conversion %.2f s, measured and levelled %.2f s: %+.0f%% -- target <= +30%%: %s\n",
           plain / n, lev / n, 100 * (lev / plain - 1), (lev / plain <= 1.3) ? "met" : "MISSED"
  }' "$work/table.txt"

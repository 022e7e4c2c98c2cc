#!/usr/bin/env bash
# Times the amplitude stage against a bare ffmpeg decode with the same arguments writing to /dev/null, and
# measures the stage's peak memory, on a 3-minute and a 30-minute MP3 made here from noise and a tone.
# For scale it also times the same decode piped into cat: the least any reader of ffmpeg's pipe costs.
# Usage: bench/amplitude.sh [rounds]   (needs ffmpeg; builds build/bench_amplitude; Linux)
# MB below are bytes / 1024 / 1024. The runs alternate, so a busy machine slows both sides alike.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-7}"

source bench/common.sh
bench="$(build_bench_target bench_amplitude)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
for minutes in 3 30; do
  song="$work/song_${minutes}min.mp3"
  seconds=$((minutes * 60))
  # Stereo 44.1 kHz 192 kbit/s MP3, like the songs the audio pass delivers.
  ffmpeg -v error -f lavfi -i "anoisesrc=d=${seconds}:c=pink:a=0.25:r=44100" \
    -f lavfi -i "sine=f=220:b=4:d=${seconds}:r=44100" \
    -filter_complex "[0][1]amix=inputs=2,aformat=channel_layouts=stereo" -c:a libmp3lame -b:a 192k -y "$song"
  decoded_bytes=$(ffmpeg -v error -i "$song" -f s16le -acodec pcm_s16le -ac 1 -ar 44100 - | wc -c)

  bare=() piped=() ours=() cpu=() peak=()
  for ((r = 0; r < rounds; r++)); do
    t0=$(now_ns)
    ffmpeg -i "$song" -f s16le -acodec pcm_s16le -ac 1 -ar 44100 - >/dev/null 2>/dev/null
    t1=$(now_ns)
    ffmpeg -i "$song" -f s16le -acodec pcm_s16le -ac 1 -ar 44100 - 2>/dev/null | cat >/dev/null
    t2=$(now_ns)
    bare+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')")
    piped+=("$(awk -v a="$t1" -v b="$t2" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')")
    read -r seconds_taken peak_kib _ own_cpu < <("$bench" "$song" "$work/data.json")
    ours+=("$seconds_taken") cpu+=("$own_cpu") peak+=("$peak_kib")
  done

  read -r bare_median bare_min < <(printf '%s\n' "${bare[@]}" | stats)
  read -r piped_median piped_min < <(printf '%s\n' "${piped[@]}" | stats)
  read -r ours_median ours_min < <(printf '%s\n' "${ours[@]}" | stats)
  read -r cpu_median _ < <(printf '%s\n' "${cpu[@]}" | stats)
  peak_max=$(printf '%s\n' "${peak[@]}" | sort -n | tail -1)
  awk -v m="$minutes" -v n="$decoded_bytes" -v bm="$bare_median" -v bn="$bare_min" -v om="$ours_median" \
    -v on="$ours_min" -v c="$cpu_median" -v k="$peak_max" -v bl="${bare[*]}" -v ol="${ours[*]}" \
    -v pm="$piped_median" -v pn="$piped_min" -v pl="${piped[*]}" 'BEGIN {
      decoded = n / 1048576
      printf "%d-minute song: decoded %d bytes (%.1f MB)\n", m, n, decoded
      printf "  bare ffmpeg decode to /dev/null (s): median %.3f, min %.3f   [%s]\n", bm, bn, bl
      printf "  same decode piped into cat (s):      median %.3f, min %.3f   [%s]\n", pm, pn, pl
      printf "  generate_json_amplitude_data (s):    median %.3f, min %.3f   [%s]\n", om, on, ol
      printf "  time ratio to the bare decode: median %.3f, min %.3f (target <= 1.05)\n", om / bm, on / bn
      printf "  time ratio to the piped decode: median %.3f, min %.3f\n", om / pm, on / pn
      printf "  CPU of our own process (s, median): %.3f\n", c
      printf "  our peak RSS: %.1f MB; target 1.1 x decoded + 30 MB = %.1f MB\n", k / 1024, 1.1 * decoded + 30
    }'
  printf '  file: %s ...\n' "$(head -c 100 "$work/data.json")"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

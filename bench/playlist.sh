#!/usr/bin/env bash
# Times the cover mosaic (four 1280x720 JPEG covers) and the script writer over 500 songs whose lengths and
# ID3 tags are read (no metadata file, so every song goes to its tags). The songs are hard links to a
# 3-minute CBR and a 3-minute VBR MP3 with tags, beside 500 bass tracks, as the audio pass leaves them.
# Usage: bench/playlist.sh [rounds]   (needs ffmpeg; builds build/bench_playlist; Linux)
# Targets: the mosaic under 0.15 s; the writer under 1 ms per song.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-7}"

source bench/common.sh
bench="$(build_bench_target bench_playlist)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/covers" "$work/music" "$work/songs" "$work/no_covers"

# Covers as the metadata pass saves them: JPEG content under a .png name.
for i in 1 2 3 4; do
  ffmpeg -v error -f lavfi -i "testsrc2=s=1280x720:r=1" -vf "hue=h=$((i * 80))" -frames:v 1 -q:v 3 \
    -f image2 -c:v mjpeg -y "$work/covers/cover_${i}_art.png"
done
ffmpeg -v error -f lavfi -i "sine=f=330:d=180" -c:a libmp3lame -b:a 192k -id3v2_version 3 \
  -metadata title="Bench Song" -metadata artist="Bench Artist" -y "$work/cbr.mp3"
ffmpeg -v error -f lavfi -i "sine=f=330:d=180" -c:a libmp3lame -q:a 2 \
  -metadata title="Bench Song VBR" -metadata artist="Bench Artist" -y "$work/vbr.mp3"
for i in $(seq -w 1 500); do
  source="$work/cbr.mp3"
  if (( 10#$i % 2 == 0 )); then source="$work/vbr.mp3"; fi
  ln "$source" "$work/music/Song_$i.mp3"
  ln "$source" "$work/music/Song_${i}_bass.mp3"
done

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
read -r _ first rest < <("$bench" mosaic "$work/covers" "$work/covers/bench_playlist.png" "$((rounds + 1))" | grep '^seconds:' | awk '{ $1 = ""; print "x", $0 }')
read -r median minimum < <(printf '%s\n' $rest | stats)
printf 'mosaic of four 1280x720 JPEGs (s): first run %.4f (with libvips start-up), then median %.4f, min %.4f   [%s]  target < 0.15\n' \
  "$first" "$median" "$minimum" "$rest"

line="$("$bench" writer "$work/music" "$work/songs" "$work/no_covers" "$rounds" | grep '^seconds:')"
read -r median minimum < <(printf '%s\n' ${line#seconds:} | stats)
awk -v m="$median" -v n="$minimum" -v l="${line#seconds: }" 'BEGIN {
  printf "script writer over 500 songs (s): median %.4f, min %.4f   [%s]\n", m, n, l
  printf "  per song (ms): median %.3f, min %.3f   target < 1\n", m / 500 * 1000, n / 500 * 1000
}'
printf '  script: %s bytes\n' "$(wc -c < "$work/songs/bench_mix_playlist.lua")"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

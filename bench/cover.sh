#!/usr/bin/env bash
# Peak memory and time of the cover path for hostile and large covers:
#   - a 2.6 MB PNG declaring 30000x30000 RGB pixels (one IDAT of deflated zero rows), judged on arrival;
#   - the mosaic with that PNG as its only cover, as if it had reached the folder unchecked;
#   - the mosaic of four 4096x4096 PNG covers, the largest that are kept.
# Usage: bench/cover.sh   (needs python3, ffmpeg and /usr/bin/time; builds build/bench_cover; Linux)
# Targets: every case under 200 MB peak and under 10 s.
set -euo pipefail
cd "$(dirname "$0")/.."

source bench/common.sh
bench="$(build_bench_target bench_cover)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/huge" "$work/large"

python3 - "$work/huge/huge_art.png" <<'PY'
import struct, sys, zlib
width = height = 30000
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
deflate = zlib.compressobj(9)
row = bytes(1 + 3 * width)  # filter byte 0 and black pixels
idat = b''.join(deflate.compress(row) for _ in range(height)) + deflate.flush()
with open(sys.argv[1], 'wb') as out:
    out.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) +
              chunk(b'IDAT', idat) + chunk(b'IEND', b''))
PY
for i in 1 2 3 4; do
  ffmpeg -v error -f lavfi -i "testsrc2=s=4096x4096:r=1" -vf "hue=h=$((i * 80))" -frames:v 1 \
    -y "$work/large/cover_${i}_art.png"
done

# Runs the bench program once under /usr/bin/time and prints its outcome, time and peak memory on one line.
measure() {
  local label="$1"; shift
  local out
  out="$(/usr/bin/time -f 'peak_kb: %M' "$bench" "$@" 2>&1)"
  local outcome seconds peak
  outcome="$(grep -E '^(kept|made):' <<<"$out")"
  seconds="$(awk '/^seconds:/ { print $2 }' <<<"$out")"
  peak="$(awk '/^peak_kb:/ { printf "%.1f", $2 / 1024 }' <<<"$out")"
  printf '%-52s %-10s %7s s  %7s MB peak   target < 10 s, < 200 MB\n' "$label" "$outcome" "$seconds" "$peak"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'hostile cover: %s bytes; large covers: %s bytes each at most\n' "$(wc -c < "$work/huge/huge_art.png")" \
  "$(wc -c "$work"/large/*.png | sort -n | tail -2 | head -1 | awk '{ print $1 }')"
measure "30000x30000 PNG judged on arrival" check "$work/huge/huge_art.png"
measure "mosaic of the 30000x30000 PNG alone" mosaic "$work/huge" "$work/huge/bench_playlist.png"
measure "mosaic of four 4096x4096 PNGs" mosaic "$work/large" "$work/large/bench_playlist.png"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

#!/usr/bin/env bash
# The program's own yt-dlp: the peak memory and time of fetching a 50 MB release file and its SHA2-256SUMS
# from a loopback HTTPS server (songcrate_test_parent's "fetch", the program's own code), against the same
# fetch of a one-byte file; then the start of the program up to its first question with a current own copy
# of yt-dlp, against the same start with fetching off and that yt-dlp on PATH only, with how often each
# starts yt-dlp (median and best wall time of the rounds).
# Usage: bench/fetch.sh [rounds]   (default 10; Linux)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/common.sh
parent="$(build_bench_target songcrate_test_parent)"
program="$(build_bench_target songcrate)"
rounds=${1:-10}

work=$(mktemp -d /tmp/songcrate-bench-fetch.XXXXXX)
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid"; rm -rf "$work"' EXIT
pem="$PWD/tests/support/self_signed.pem"

mkdir -p "$work/www/big" "$work/www/small" "$work/bin"
head -c 52428800 /dev/urandom >"$work/www/big/yt-dlp"
printf 'x' >"$work/www/small/yt-dlp"
for release in big small; do (cd "$work/www/$release" && sha256sum yt-dlp >SHA2-256SUMS); done
python3 tests/support/fixture_server.py --root "$work/www" --tls "$pem" >"$work/port" &
server_pid=$!
until [ -s "$work/port" ]; do sleep 0.1; done
port=$(head -n1 "$work/port")

fetch() {  # release folder; prints "wall s, peak MB"
  rm -f "$work/bin/yt-dlp"
  /usr/bin/time -f '%e %M' -o "$work/time.txt" \
    "$parent" fetch "$work/pid" "https://127.0.0.1:$port/$1" yt-dlp SHA2-256SUMS "$work/bin/yt-dlp" "$pem"
  cmp -s "$work/bin/yt-dlp" "$work/www/$1/yt-dlp"
  awk '{ printf "%.2f s, peak %.1f MB\n", $1, $2 / 1024 }' "$work/time.txt"
}
echo "fetch of a 50 MB release file: $(fetch big)"
echo "fetch of a 1-byte release file: $(fetch small)"

# A yt-dlp within the check age that counts its starts, and a Deno.
today=$(date -u +%Y.%m.%d)
mkdir -p "$work/path" "$work/home-on/.local/share/songcrate/bin" "$work/home-off"
cat >"$work/path/yt-dlp" <<STANDIN
#!/bin/sh
echo started >>"$work/starts"
echo $today
STANDIN
printf '#!/bin/sh\necho "deno 2.5.0"\n' >"$work/path/deno"
chmod +x "$work/path/yt-dlp" "$work/path/deno"
cp "$work/path/yt-dlp" "$work/home-on/.local/share/songcrate/bin/yt-dlp"

start() {  # home, SONGCRATE_UPDATE: one start up to the name prompt, which gets no answer
  printf '\n' | env -u TERM HOME="$work/$1" XDG_DATA_HOME="$work/$1/.local/share" SONGCRATE_MODS_FOLDER="$work/mods" \
    SONGCRATE_UPDATE="$2" PATH="$work/path:/usr/bin:/bin" "$program" >/dev/null 2>&1
}
for setting in "home-off off" "home-on on"; do
  set -- $setting
  rm -f "$work/starts"
  for _ in $(seq "$rounds"); do
    begin=$(date +%s.%N)
    start "$1" "$2"
    awk -v end="$(date +%s.%N)" -v begin="$begin" 'BEGIN { print end - begin }'
  done >"$work/times"
  echo "start with fetching $2 ($([ "$2" = on ] && echo "own copy current" || echo "yt-dlp on PATH")):" \
    "median/best $(stats <"$work/times") s, yt-dlp started $(($(wc -l <"$work/starts") / rounds)) time(s) per start"
done

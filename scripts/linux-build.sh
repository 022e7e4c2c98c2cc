#!/usr/bin/env bash
# Builds the Linux release's songcrate into build-linux/ (or the folder given), static against the library
# prefix of scripts/linux-deps.sh, and fails unless it needs nothing but glibc, in a version every current
# distribution has: its shared libraries are glibc's own, and no glibc symbol it uses is newer than 2.34.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-linux}"
newest_glibc=2.34

prefix="$(scripts/linux-deps.sh | tail -n1)"
cmake -S . -B "$build" -G Ninja -DSONGCRATE_LINUX_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release \
  -DSONGCRATE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target songcrate

exe="$build/songcrate"
# glibc's own libraries, which every distribution of glibc carries (libpthread, libdl and librt are empty
# shells since 2.34, kept for programs linked before).
glibc_libraries='^(libc\.so\.6|libm\.so\.6|ld-linux-x86-64\.so\.2|libpthread\.so\.0|libdl\.so\.2|librt\.so\.1)$'
needed="$(readelf -d "$exe" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort -u)"
foreign="$(grep -Ev "$glibc_libraries" <<<"$needed" || true)"
if [ -n "$foreign" ]; then
  echo "$exe needs shared libraries outside glibc:" >&2
  echo "$foreign" >&2
  exit 1
fi
interpreter="$(readelf -l "$exe" | sed -n 's/.*\[Requesting program interpreter: \(.*\)\]$/\1/p')"
if [ "$interpreter" != /lib64/ld-linux-x86-64.so.2 ]; then
  echo "$exe asks for the loader '$interpreter', not glibc's /lib64/ld-linux-x86-64.so.2" >&2
  exit 1
fi
# Every versioned symbol it takes from a shared library: glibc's only, none newer than the limit.
versions="$(objdump -T "$exe" | awk '$2 != "l" && /\*UND\*/ { for (i = 1; i <= NF; i++) if ($i ~ /^\(?[A-Z_]+_[0-9.]+\)?$/) print $i, $NF }' \
  | tr -d '()' | sort -u)"
too_new="$(awk -v limit="$newest_glibc" '
  function newer(v, l,   a, b, n, i) {
    n = split(v, a, "."); split(l, b, ".")
    for (i = 1; i <= n || i <= 2; i++) { if ((a[i] + 0) != (b[i] + 0)) return (a[i] + 0) > (b[i] + 0) }
    return 0
  }
  $1 !~ /^GLIBC_/ { print "not from glibc: " $0; next }
  { v = $1; sub(/^GLIBC_/, "", v); if (newer(v, limit)) print $0 }' <<<"$versions")"
if [ -n "$too_new" ]; then
  echo "$exe takes symbols that glibc $newest_glibc does not have:" >&2
  echo "$too_new" >&2
  exit 1
fi
newest="$(cut -d' ' -f1 <<<"$versions" | sed 's/^GLIBC_//' | grep -E '^[0-9.]+$' | sort -V | tail -n1)"
echo "$exe needs: $(tr '\n' ' ' <<<"$needed")(interpreter $interpreter); newest glibc symbol version: $newest"

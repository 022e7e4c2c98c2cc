#!/usr/bin/env bash
# The Windows check: cross-builds the modules that need none of curl, libzip, libvips, TagLib and OpenSSL,
# with their tests, with MinGW-w64 into build-windows/, and runs the one test executable under wine. utf8proc's source comes
# from Debian (pinned below) and is kept in ~/.cache/songcrate; wine keeps its prefix in the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

utf8proc_version=2.8.0-1
utf8proc_tarball=utf8proc_2.8.0.orig.tar.gz
utf8proc_sha256=a0a60a79fe6f6d54e7d411facbfcc867a6e198608f2cd992490e46f04b1bcecc
cache="${XDG_CACHE_HOME:-$HOME/.cache}/songcrate/utf8proc-${utf8proc_version}"
build=build-windows

seconds() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(seconds)" 'BEGIN { printf "%.1f s", b - a }'; }

start=$(seconds)
if [ ! -f "$cache/utf8proc.c" ]; then
  # A private apt configuration: the system's sources and lists stay as they are.
  apt_dir=$(mktemp -d)
  trap 'rm -rf "$apt_dir"' EXIT
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources" "$apt_dir/download"
  cat > "$apt_dir/sources/debian-src.sources" <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  apt_options=(-qq -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
               -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
               -o APT::Sandbox::User="$(id -un)")
  apt-get "${apt_options[@]}" update
  (cd "$apt_dir/download" && apt-get "${apt_options[@]}" source --download-only "utf8proc=$utf8proc_version")
  echo "$utf8proc_sha256  $apt_dir/download/$utf8proc_tarball" | sha256sum --check --quiet
  mkdir -p "$cache.partial"
  tar -xzf "$apt_dir/download/$utf8proc_tarball" -C "$cache.partial" --strip-components=1
  rm -rf "$cache" && mv "$cache.partial" "$cache"
  echo "utf8proc source fetched: $(elapsed "$start")"
fi

start=$(seconds)
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSONGCRATE_WINDOWS_CHECK=ON -DUTF8PROC_SOURCE_DIR="$cache" >/dev/null
cmake --build "$build" -j"$(nproc)"
echo "Windows check built: $(elapsed "$start")"

start=$(seconds)
# wine's own prefix, not the user's: the tests' home folder is the profile inside it. No Mono or Gecko
# set-up, which would ask for a download.
export WINEPREFIX="$PWD/$build/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1
  wineserver --wait
  echo "wine prefix made: $(elapsed "$start")"
  start=$(seconds)
fi
status=0
wine "$build/songcrate_windows_tests.exe" || status=$?
echo "Windows check ran under wine: $(elapsed "$start")"
exit "$status"

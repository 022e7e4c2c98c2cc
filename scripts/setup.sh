#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need (only what is missing),
# then configures and builds into build/.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f /etc/debian_version ] || ! command -v apt-get >/dev/null || ! command -v dpkg-query >/dev/null; then
  echo "scripts/setup.sh installs Debian packages with apt-get; this system is not Debian." >&2
  echo "Install the equivalents of the packages listed in this script, then build with CMake (see README.md)." >&2
  exit 1
fi

# The build and its libraries; the test suite (GoogleTest, the fixture server, archive checks) and the
# programs the program starts; zip for bench/archive.sh; the MinGW-w64/wine check of the Windows code.
packages=(
  build-essential cmake pkg-config
  libcurl4-openssl-dev libzip-dev nlohmann-json3-dev libvips-dev libtag1-dev libssl-dev libutf8proc-dev liblzma-dev
  libgtest-dev
  ffmpeg yt-dlp luajit
  python3 zip unzip ca-certificates
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix googletest wine wine64
  # scripts/mingw-deps.sh (the Windows libraries, from Debian's sources)
  dpkg-dev patch meson ninja-build nasm
  # scripts/linux-root.sh (the minimal Debian system the Linux release runs in)
  debootstrap
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"

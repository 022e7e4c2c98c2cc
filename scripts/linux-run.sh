#!/usr/bin/env bash
# The Linux release, checked as a user gets it: builds the static library prefix (cached in
# ~/.cache/songcrate), the release's songcrate into build-linux/ (or the folder given), which
# scripts/linux-build.sh checks for needing nothing but glibc 2.34, and the release archive twice
# (scripts/linux-release.sh), failing unless both are the same bytes. Then it makes (or finds) the minimal
# Debian system of scripts/linux-root.sh, puts the test suite's certificate where Fedora keeps the system's
# certificates, and runs the Linux suite's test that unpacks the archive and runs the program whole in that
# system. Expects the Linux build of scripts/setup.sh in build/. Needs root (chroot).
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build="${1:-build-linux}"

started=$SECONDS
# Made twice: the second must give the same bytes (a time that stripping or archiving wrote would differ).
first="$(scripts/linux-release.sh "$linux_build" | tail -n1)"
second="$(scripts/linux-release.sh "$linux_build" | tail -n1)"
echo "[linux-run] release archive SHA-256: $first, made again: $second"
if [ "$first" != "$second" ]; then
  echo "[linux-run] the release archive differs between two runs" >&2
  exit 1
fi
release="$(ls "$PWD/$linux_build"/release/songcrate-*-linux-x86_64.tar.gz)"
echo "[linux-run] Linux prefix, build and release archive: $((SECONDS - started)) s"

started=$SECONDS
root="$(scripts/linux-root.sh | tail -n1)"
sed -n '/-----BEGIN CERTIFICATE-----/,/-----END CERTIFICATE-----/p' tests/support/self_signed.pem \
  >"$root/etc/pki/tls/certs/ca-bundle.crt"
echo "[linux-run] minimal system: $((SECONDS - started)) s"

started=$SECONDS
cmake -S . -B build -DSONGCRATE_LINUX_RELEASE="$release" \
  -DSONGCRATE_LINUX_RUNNER="$PWD/scripts/linux-chroot.sh $root" >/dev/null
cmake --build build -j"$(nproc)" --target songcrate_tests
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
ctest --test-dir build --output-on-failure --no-tests=error -R 'InAMinimalSystem$' | tee "$log"
# A test that skips itself here would mean the release never reached it.
if grep -q '\*\*\*Skipped' "$log"; then
  echo "[linux-run] the run in the minimal system was skipped" >&2
  exit 1
fi
echo "[linux-run] run in the minimal system: $((SECONDS - started)) s"

#!/usr/bin/env bash
# Makes a minimal Debian 12 system (debootstrap's minbase) that holds none of the Linux release's libraries,
# only what a whole run of it needs from outside: python3 with yt-dlp, and ffmpeg. Cached under
# ~/.cache/songcrate/linux-root-<key>; prints its folder as the last line.
#
# Its certificates lie only where Fedora keeps them (/etc/pki/tls/certs/ca-bundle.crt): scripts/linux-run.sh
# writes the test suite's certificate there, so that a run in it shows the program finding them without
# SSL_CERT_FILE. The key covers this script and debootstrap's version; a run that fails leaves nothing, and
# the next one starts again. Needs root (debootstrap and chroot).
#
# Environment: SONGCRATE_CACHE_DIR (default ~/.cache/songcrate).
set -euo pipefail

suite=bookworm
mirror=http://deb.debian.org/debian
packages=(python3 yt-dlp ffmpeg)

log() { printf '[linux-root] %s\n' "$*" >&2; }

key="$({ cat "$0"; dpkg-query -W -f='${Version}\n' debootstrap; } | sha256sum | cut -c1-16)"
cache_dir="${SONGCRATE_CACHE_DIR:-$HOME/.cache/songcrate}"
root="$cache_dir/linux-root-$key"

mkdir -p "$cache_dir"
exec 9>"$root.lock"
flock 9
if [ -f "$root.complete" ]; then
  log "root up to date: $root"
  printf '%s\n' "$root"
  exit 0
fi

started=$SECONDS
partial="$root.partial"
rm -rf "$partial"
t=$SECONDS
debootstrap --variant=minbase "$suite" "$partial" "$mirror" >"$cache_dir/linux-root-$key.log" 2>&1 ||
  { tail -n 30 "$cache_dir/linux-root-$key.log" >&2; log "ERROR: debootstrap failed"; exit 1; }
log "debootstrap: $((SECONDS - t)) s"

t=$SECONDS
# apt inside the root, with its kernel file systems for the time of the installation only.
unshare --mount --propagation private bash -c '
  set -e
  mount -t proc proc "$0/proc"
  mount --bind /dev "$0/dev"
  chroot "$0" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@"
  chroot "$0" apt-get clean
' "$partial" "${packages[@]}" >>"$cache_dir/linux-root-$key.log" 2>&1 ||
  { tail -n 30 "$cache_dir/linux-root-$key.log" >&2; log "ERROR: installing ${packages[*]} failed"; exit 1; }
log "apt-get install ${packages[*]}: $((SECONDS - t)) s"

# No certificates where Debian keeps them: the program must find them at Fedora's place.
rm -rf "$partial/etc/ssl/certs" "$partial/usr/lib/ssl/cert.pem" "$partial/usr/lib/ssl/certs"
mkdir -p "$partial/etc/pki/tls/certs"

rm -rf "$root"
mv "$partial" "$root"
touch "$root.complete"
log "root complete in $((SECONDS - started)) s ($(du -sm "$root" | cut -f1) MB): $root"
printf '%s\n' "$root"

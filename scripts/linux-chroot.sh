#!/usr/bin/env bash
# Runs a program inside the minimal system of scripts/linux-root.sh, as a user's system would run it:
#
#   scripts/linux-chroot.sh ROOT PROGRAM [ARGUMENTS...]
#
# The program, its environment (PATH included) and its standard streams are the caller's; it sees the root's
# files, with the kernel's /proc and /dev, and the caller's temporary folder (${TMPDIR:-/tmp}) at the same
# path, where the tests keep the release they unpacked, their home folders and their fixtures. The network
# is the caller's, so servers on 127.0.0.1 answer. The mounts last as long as the program. Needs root.
set -euo pipefail
root="${1:?usage: $0 ROOT PROGRAM [ARGUMENTS...]}"
shift
[ -x "$root/usr/bin/env" ] || { echo "$0: $root is no system root" >&2; exit 127; }
temp="$(realpath "${TMPDIR:-/tmp}")"
run_path="${PATH:-/usr/bin:/bin}"
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
exec unshare --mount --propagation private bash -c '
  set -e
  root="$1" temp="$2" run_path="$3"
  shift 3
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mkdir -p "$root$temp"
  mount --rbind "$temp" "$root$temp"
  exec chroot "$root" /usr/bin/env PATH="$run_path" "$@"
' linux-chroot "$root" "$temp" "$run_path" "$@"

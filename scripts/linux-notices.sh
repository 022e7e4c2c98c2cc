#!/usr/bin/env bash
# Writes THIRD-PARTY-NOTICES.txt of the Linux release to standard output: every library linked into the
# Linux songcrate with its version, its licence, where its source is, and the copyright file of the Debian
# package it comes from; then the full text of every licence those files refer to.
#
#   scripts/linux-notices.sh DEBS > linux/THIRD-PARTY-NOTICES.txt
#
# The libraries both releases hold (the pins of scripts/mingw-deps.sh) are described as in
# windows/THIRD-PARTY-NOTICES.txt, which scripts/third-party-notices.sh writes from their Debian sources.
# DEBS is a folder holding the Debian binary packages only the Linux prefix takes (OpenSSL's and liblzma's
# -dev packages, in the versions scripts/linux-deps.sh pins): the downloads folder of its work folder while
# the prefix builds, or one filled by `apt-get download` with those versions. GCC's libraries (libstdc++,
# libgcc) come from the compiler installed here. The output is checked in, so the release needs no network;
# run this again whenever a pinned version changes (scripts/linux-release.sh refuses notices that name
# another version).
set -euo pipefail
export LC_ALL=C
repo="$(cd "$(dirname "$0")/.." && pwd)"
debs="${1:?usage: $0 DEBS-FOLDER}"

mapfile -t pins < <("$repo/scripts/linux-deps.sh" --pins)
[ "${#pins[@]}" -gt 0 ] || { echo "no pins from scripts/linux-deps.sh --pins" >&2; exit 1; }
declare -A title=([libssl-dev]="OpenSSL (libssl, libcrypto)" [liblzma-dev]="liblzma (XZ Utils)")
declare -A licence=([libssl-dev]="Apache-2.0" [liblzma-dev]="public domain")
declare -A source_of=([libssl-dev]=openssl [liblzma-dev]=xz-utils)

rule() { printf '%s\n' "================================================================================"; }
thin() { printf '%s\n' "--------------------------------------------------------------------------------"; }
upstream() { local v="${1#*:}"; v="${v%-*}"; printf '%s\n' "${v%.dfsg}"; }

# The entry of windows/THIRD-PARTY-NOTICES.txt whose source line names `pkg version`, from its rule on.
windows_entry() {
  awk -v want="$1 $2" '
    /^=+$/ { if (keep) exit; block = $0 "\n"; n = 0; next }
    { n++; block = block $0 "\n" }
    n == 3 && index($0, "Source: Debian ") == 1 {
      line = $0; sub(/^Source: Debian (source|binary) package /, "", line)
      if (line == want || index(line, want " ") == 1) { keep = 1; printf "%s", block; next }
    }
    keep { print }
  ' "$repo/windows/THIRD-PARTY-NOTICES.txt"
}

entry() {  # title, version, licence, source line, copyright text
  rule
  printf '%s %s\n' "$1" "$2"
  printf 'Licence: %s\n' "$3"
  printf 'Source: %s\n' "$4"
  thin
  printf '%s\n' "$5" | sed 's/[[:space:]]*$//'
  printf '\n'
}

texts="$(mktemp)"
trap 'rm -f "$texts"' EXIT

{
  cat <<'EOF'
THIRD-PARTY NOTICES for songcrate (Linux)

songcrate is one program that needs nothing but the system's C library (glibc). Besides its own code it
holds the libraries below, each built from the Debian 12 ("bookworm") package named with it: libzip,
TagLib, libcurl, libspng, GLib and libvips by scripts/linux-deps.sh (in songcrate's source) from their
source packages, the others as Debian 12 ships them in its static libraries; and GCC's C++ library from
Debian's compiler.
Every Debian package named here can be had, in exactly that version, from https://snapshot.debian.org/
or with `apt-get source PACKAGE=VERSION` (`apt-get download` for a binary package) on Debian 12.

Relinking with a modified library (GNU LGPL, section 6)
GLib, libvips and TagLib are under the GNU Lesser General Public License. You may replace any of them in
songcrate with a version of your own: take songcrate's source (the commit is named at the end of this
file), change or replace the library's source that scripts/linux-deps.sh unpacks, run
scripts/linux-deps.sh to build the library prefix, then scripts/linux-build.sh to link songcrate against
it. The README of the source says what the build machine needs (Debian 12 and scripts/setup.sh).

Data from SponsorBlock
For every new song, songcrate asks SponsorBlock (https://sponsor.ajay.app) which parts of its music video
are not music (the category "music_offtopic"), and cuts them out of the song. SponsorBlock's data is made
by its users and published under the Creative Commons Attribution-NonCommercial-ShareAlike 4.0
International licence (CC BY-NC-SA 4.0, https://creativecommons.org/licenses/by-nc-sa/4.0/). songcrate
sends SponsorBlock only the first four hexadecimal digits of the SHA-256 hash of a video's id, never the
id itself; the environment variable SONGCRATE_SPONSORBLOCK=off turns the questions off.

EOF
  for pin in "${pins[@]}"; do
    pkg="${pin%%=*}"
    version="${pin#*=}"
    if [ -n "${title[$pkg]:-}" ]; then
      deb=("$debs/${pkg}_${version#*:}"_*.deb)
      [ -f "${deb[0]}" ] || { echo "missing in $debs: ${pkg}_${version}_*.deb" >&2; exit 1; }
      text="$(dpkg-deb --fsys-tarfile "${deb[0]}" | tar -xO "./usr/share/doc/$pkg/copyright")"
      entry "${title[$pkg]}" "$(upstream "$version")" "${licence[$pkg]}" \
        "Debian binary package $pkg $version (static library; source package ${source_of[$pkg]})" "$text"
    else
      text="$(windows_entry "$pkg" "$version")"
      [ -n "$text" ] || { echo "windows/THIRD-PARTY-NOTICES.txt describes no $pkg $version" >&2; exit 1; }
      printf '%s\n\n' "$text"
    fi
    printf '%s\n' "$text" >>"$texts"
  done

  gcc_version="$(dpkg-query -W -f='${Version}' libstdc++-12-dev)"
  gcc_source="$(dpkg-query -W -f='${source:Package} ${source:Version}' libstdc++-12-dev)"
  text="$(cat /usr/share/doc/libstdc++-12-dev/copyright)"
  entry "GCC's libstdc++ and libgcc" "${gcc_version%%-*}" \
    "GPL-3.0-or-later with the GCC Runtime Library Exception 3.1" \
    "Debian source package $gcc_source (binary libstdc++-12-dev $gcc_version)" "$text"
  printf '%s\n' "$text" >>"$texts"

  # The licence texts the copyright files name by their place on a Debian system, each text once.
  declare -A names_of=()
  while read -r named; do
    [ -f "$named" ] || continue
    real="$(realpath "$named")"
    names_of[$real]="${names_of[$real]:+${names_of[$real]}, }$named"
  done < <(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*[A-Za-z0-9+]' "$texts" | sort -u)
  while read -r real; do
    rule
    case "$real" in
      */GFDL-1.2)
        # A documentation licence: it covers a library's manuals, none of which is in songcrate.
        printf 'Licence referred to above as %s\n' "${names_of[$real]}"
        thin
        printf '%s\n' "The GNU Free Documentation License, version 1.2, covers a library's manuals, which songcrate does" \
          "not contain, so its text is not repeated here. It is at" \
          "https://www.gnu.org/licenses/old-licenses/fdl-1.2.html and, on Debian, in the file named above."
        ;;
      *)
        printf 'Licence text referred to above as %s\n' "${names_of[$real]}"
        thin
        sed 's/[[:space:]]*$//' "$real"
        ;;
    esac
    printf '\n'
  done < <(printf '%s\n' "${!names_of[@]}" | sort)
}

#!/usr/bin/env bash
# Writes THIRD-PARTY-NOTICES.txt of the Windows release to standard output: every library linked into
# songcrate.exe with its version, its licence, where its source is, and the copyright file of the Debian
# package it is built from; then the full text of every licence those files refer to.
#
#   scripts/third-party-notices.sh SOURCES > windows/THIRD-PARTY-NOTICES.txt
#
# SOURCES is a folder holding the Debian source packages scripts/mingw-deps.sh pins (their .debian.tar.xz or
# .diff.gz) and the utfcpp .deb: the downloads folder of its work folder while the prefix builds, or one
# filled by `apt-get source --download-only` with those versions. The MinGW-w64 runtime and GCC's libraries
# (libstdc++, libgcc) come from the cross-compiler packages installed here. The output is checked in, so the
# release needs no network; run this again whenever a pinned version changes (scripts/windows-release.sh
# refuses notices that name another version).
set -euo pipefail
export LC_ALL=C
repo="$(cd "$(dirname "$0")/.." && pwd)"
sources="${1:?usage: $0 SOURCES-FOLDER}"

# The pins, read from the prefix script itself so the two cannot drift apart.
mapfile -t pins < <(sed -n '/^sources=(/,/^)/{s/^  \([a-z0-9.+-]*=[^ ]*\)$/\1/p}' "$repo/scripts/mingw-deps.sh")
utfcpp_pin="$(sed -n 's/^utfcpp_binary=//p' "$repo/scripts/mingw-deps.sh")"
[ "${#pins[@]}" -gt 0 ] && [ -n "$utfcpp_pin" ] || { echo "no pinned sources found in scripts/mingw-deps.sh" >&2; exit 1; }

# What each source package is called by its users, and its licence in short (the copyright file has the rest).
declare -A title=(
  [zlib]="zlib" [libzip]="libzip" [utf8proc]="utf8proc" [nlohmann-json3]="JSON for Modern C++ (nlohmann/json)"
  [taglib]="TagLib" [curl]="libcurl" [libffi]="libffi" [pcre2]="PCRE2" [expat]="Expat"
  [libjpeg-turbo]="libjpeg-turbo" [libpng1.6]="libpng" [libspng]="libspng" [libwebp]="libwebp"
  [glib2.0]="GLib (GLib, GObject, GIO)" [vips]="libvips" [libutfcpp-dev]="UTF8-CPP (utfcpp)"
)
declare -A licence=(
  [zlib]="Zlib" [libzip]="BSD-3-Clause" [utf8proc]="MIT, with Unicode data under the Unicode licence"
  [nlohmann-json3]="MIT" [taglib]="LGPL-2.1 or MPL-1.1, at the user's choice" [curl]="curl (MIT-style)"
  [libffi]="MIT" [pcre2]="BSD-3-Clause" [expat]="MIT" [libjpeg-turbo]="IJG, BSD-3-Clause and Zlib"
  [libpng1.6]="libpng 2.0" [libspng]="BSD-2-Clause" [libwebp]="BSD-3-Clause" [glib2.0]="LGPL-2.1-or-later"
  [vips]="LGPL-2.1-or-later" [libutfcpp-dev]="BSL-1.0"
)

rule() { printf '%s\n' "================================================================================"; }
thin() { printf '%s\n' "--------------------------------------------------------------------------------"; }

# The Debian copyright file of a pinned source package, from its Debian tarball or, for the older format,
# from the diff that adds it.
copyright_of() {
  local pkg="$1" version="${2#*:}" file
  file="$sources/${pkg}_${version}.debian.tar.xz"
  if [ -f "$file" ]; then
    tar -xOJf "$file" debian/copyright
    return
  fi
  file="$sources/${pkg}_${version}.diff.gz"
  [ -f "$file" ] || { echo "missing in $sources: ${pkg}_${version}.debian.tar.xz or .diff.gz" >&2; exit 1; }
  zcat "$file" | awk '/^\+\+\+ [^\/]*\/debian\/copyright/ {on=1; next} on && /^(\+\+\+|---|diff) / {on=0}
                      on && /^@@/ {next} on && /^\+/ {print substr($0, 2)}'
}

# Upstream's version inside a Debian version: no epoch, no Debian revision, no repacking suffix.
upstream() { local v="${1#*:}"; v="${v%-*}"; printf '%s\n' "${v%.dfsg}"; }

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
THIRD-PARTY NOTICES for songcrate.exe

songcrate.exe is one statically linked program. Besides its own code it holds the libraries below, each
built by scripts/mingw-deps.sh (in songcrate's source) from the Debian 12 ("bookworm") source package
named with it, and the MinGW-w64 runtime and GCC's C++ library from Debian's MinGW-w64 cross-compiler.
Every Debian source package named here can be had, in exactly that version, from
https://snapshot.debian.org/ or with `apt-get source PACKAGE=VERSION` on Debian 12.

Relinking with a modified library (GNU LGPL, section 6)
GLib, libvips and TagLib are under the GNU Lesser General Public License. You may replace any of them in
songcrate.exe with a version of your own: take songcrate's source (the commit is named at the end of this
file), change or replace the library's source that scripts/mingw-deps.sh unpacks (or add a patch to
scripts/mingw-patches/), run scripts/mingw-deps.sh to build the library prefix, then
scripts/windows-build.sh to link songcrate.exe against it. The README of the source says what the build
machine needs (Debian 12 and scripts/setup.sh).

Data from SponsorBlock
For every new song, songcrate asks SponsorBlock (https://sponsor.ajay.app) which parts of its music video
are not music (the category "music_offtopic"), and cuts them out of the song. SponsorBlock's data is made
by its users and published under the Creative Commons Attribution-NonCommercial-ShareAlike 4.0
International licence (CC BY-NC-SA 4.0, https://creativecommons.org/licenses/by-nc-sa/4.0/). songcrate
sends SponsorBlock only the first four hexadecimal digits of the SHA-256 hash of a video's id, never the
id itself; the environment variable SONGCRATE_SPONSORBLOCK=off turns the questions off.

EOF
  for pin in "${pins[@]}" "$utfcpp_pin"; do
    pkg="${pin%%=*}"
    version="${pin#*=}"
    if [ "$pin" = "$utfcpp_pin" ]; then
      deb=("$sources/${pkg}_${version#*:}"_*.deb)
      [ -f "${deb[0]}" ] || { echo "missing in $sources: ${pkg}_${version}_*.deb" >&2; exit 1; }
      text="$(dpkg-deb --fsys-tarfile "${deb[0]}" | tar -xO "./usr/share/doc/$pkg/copyright")"
      source_line="Debian binary package $pkg $version (headers only; source package utfcpp)"
    else
      text="$(copyright_of "$pkg" "$version")"
      source_line="Debian source package $pkg $version"
    fi
    entry "${title[$pkg]}" "$(upstream "$version")" "${licence[$pkg]}" "$source_line" "$text"
    printf '%s\n' "$text" >>"$texts"
  done

  for pkg in mingw-w64-x86-64-dev gcc-mingw-w64-x86-64-posix-runtime; do
    dpkg-query -W "$pkg" >/dev/null 2>&1 || { echo "$pkg is not installed" >&2; exit 1; }
  done
  mingw_version="$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)"
  text="$(cat /usr/share/doc/mingw-w64-common/copyright)"
  entry "MinGW-w64 runtime (C runtime start-up code, winpthreads)" "$(upstream "$mingw_version")" \
    "ZPL-2.1, MIT and public domain" "Debian source package mingw-w64 $mingw_version" "$text"
  printf '%s\n' "$text" >>"$texts"

  gcc_version="$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix-runtime)"
  gcc_source="$(dpkg-query -W -f='${source:Package} ${source:Version}' gcc-mingw-w64-x86-64-posix-runtime)"
  text="$(cat /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright)"
  entry "GCC's libstdc++ and libgcc" "${gcc_version%%-*}" \
    "GPL-3.0-or-later with the GCC Runtime Library Exception 3.1" \
    "Debian source package $gcc_source (binary gcc-mingw-w64-x86-64-posix-runtime $gcc_version)" "$text"
  printf '%s\n' "$text" >>"$texts"

  # The licence texts the copyright files name by their place on a Debian system, each text once (GPL is
  # GPL-3 there, LGPL is LGPL-3).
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
        # A documentation licence: it covers a library's manuals, none of which is in songcrate.exe.
        printf 'Licence referred to above as %s\n' "${names_of[$real]}"
        thin
        printf '%s\n' "The GNU Free Documentation License, version 1.2, covers a library's manuals, which songcrate.exe does" \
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

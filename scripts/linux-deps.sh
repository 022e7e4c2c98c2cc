#!/usr/bin/env bash
# Gathers every library the Linux release of songcrate links, static for x86_64-linux-gnu, into one prefix
# cached under ~/.cache/songcrate/linux-<key>, and prints that prefix as its last line.
#
# The versions are those scripts/mingw-deps.sh pins for the Windows prefix (read from its list, so the two
# releases hold the same libraries), plus OpenSSL and liblzma, which only Linux uses. Where Debian 12 ships a
# static archive of a library, its -dev package in exactly that version is unpacked into the prefix; the
# rest (libzip, TagLib, curl, libspng, GLib, libvips) is built from the pinned source packages with the
# features the program needs. GLib is built although Debian ships its archives: Debian's GIO needs
# libmount, of which it ships no static archive.
#
# The key covers the pins, this script and the versions of the build tools, so any change to them gathers a
# new prefix and a repeated run finds the finished one. pkg-config and CMake files in the prefix hold
# absolute paths: a cache must be restored where it was built.
#
# Packages come through a private apt configuration (its own lists and cache), so the machine's apt setup
# is left as it is. Needs: apt-get, dpkg-source, dpkg-deb, cmake, meson, ninja and pkg-config
# (scripts/setup.sh installs them).
#
# A run that fails keeps its work folder; the next run with the same key goes on from the first step that
# did not finish.
#
# With --pins it prints only the packages and versions it takes, one package=version a line.
#
# Environment: SONGCRATE_CACHE_DIR (default ~/.cache/songcrate), JOBS (default: all cores), and
# SONGCRATE_LINUX_KEY, which replaces the computed key while this script is being worked on (remove the
# stamps in <work>/done of the steps that must run again).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-$(nproc)}"
multiarch=x86_64-linux-gnu

# The Windows prefix's pins: source package=version, and the binary package of UTF-8 headers TagLib uses.
mapfile -t pins < <(sed -n '/^sources=(/,/^)/{s/^  \([a-z0-9.+-]*=[^ ]*\)$/\1/p}' "$repo/scripts/mingw-deps.sh")
utfcpp_binary="$(sed -n 's/^utfcpp_binary=//p' "$repo/scripts/mingw-deps.sh")"
declare -A pinned
for p in "${pins[@]}"; do pinned["${p%%=*}"]="${p#*=}"; done

# Built here from source, in this order (each library after those it uses).
built=(libzip taglib curl libspng glib2.0 vips)
# Taken as Debian builds them: binary package <- the source package whose pinned version it has.
declare -A binary_of=(
  [zlib]=zlib1g-dev [libjpeg-turbo]=libjpeg62-turbo-dev [libpng1.6]=libpng-dev [libwebp]=libwebp-dev
  [expat]=libexpat1-dev [libffi]=libffi-dev [pcre2]=libpcre2-dev [utf8proc]=libutf8proc-dev
  [nlohmann-json3]=nlohmann-json3-dev
)
# Only Linux links these (Windows has its own cryptography and no xz archives to read).
linux_only=(libssl-dev=3.0.20-1~deb12u2 liblzma-dev=5.4.1-1+deb12u1)

log() { printf '[linux-deps] %s\n' "$*" >&2; }
die() { log "ERROR: $*"; exit 1; }

[ "${#pins[@]}" -gt 0 ] && [ -n "$utfcpp_binary" ] || die "no pinned sources found in scripts/mingw-deps.sh"
source_pins=()
for s in "${built[@]}"; do
  [ -n "${pinned[$s]:-}" ] || die "scripts/mingw-deps.sh pins no version of $s"
  source_pins+=("$s=${pinned[$s]}")
done
binary_pins=("${linux_only[@]}" "$utfcpp_binary")
for s in "${!binary_of[@]}"; do
  [ -n "${pinned[$s]:-}" ] || die "scripts/mingw-deps.sh pins no version of $s"
  binary_pins+=("${binary_of[$s]}=${pinned[$s]}")
done
mapfile -t binary_pins < <(printf '%s\n' "${binary_pins[@]}" | LC_ALL=C sort)

# With --pins: what the prefix is made of, one package=version a line, as the release's notices name it
# (a Debian binary package by the source package whose version it has; the others by their own name).
if [ "${1:-}" = --pins ]; then
  {
    printf '%s\n' "${source_pins[@]}"
    for s in "${!binary_of[@]}"; do printf '%s\n' "$s=${pinned[$s]}"; done
    printf '%s\n' "${linux_only[@]}" "$utfcpp_binary"
  } | LC_ALL=C sort
  exit 0
fi

tool_versions() {
  gcc --version | head -n1
  g++ --version | head -n1
  ld --version | head -n1
  ldd --version | head -n1
  cmake --version | head -n1
  meson --version
  ninja --version
  pkg-config --version
}

key="$({
  printf '%s\n' "${source_pins[@]}" "${binary_pins[@]}"
  cat "$0"
  tool_versions
} | sha256sum | cut -c1-16)"
key="${SONGCRATE_LINUX_KEY:-$key}"

cache_dir="${SONGCRATE_CACHE_DIR:-$HOME/.cache/songcrate}"
prefix="$cache_dir/linux-$key"
work="$cache_dir/linux-$key.work"

mkdir -p "$cache_dir"
# One build per key at a time; a second run waits for the first and then finds its prefix.
exec 9>"$prefix.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  log "prefix up to date: $prefix"
  printf '%s\n' "$prefix"
  exit 0
fi

started=$SECONDS
log "building $prefix (logs in $work/logs)"
mkdir -p "$prefix"/{include,lib/pkgconfig} \
  "$work"/{apt/sources,apt/lists/partial,apt/cache/archives/partial,downloads,debs,src,build,logs,done}
cd "$work"

apt_opts=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$work/apt/sources"
  -o "Dir::State::Lists=$work/apt/lists"
  -o "Dir::Cache=$work/apt/cache"
  -o "APT::Sandbox::User=root"
)
cat >"$work/apt/sources/debian.sources" <<'EOF'
Types: deb deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF

# Nothing of this machine or day goes into the libraries: their source paths are written as /build and
# /prefix (assertion texts carry them), and a build date is the newest changelog entry of the sources. GCC
# tries the last map first: the work folder's, whose path begins with the prefix's.
path_maps="-ffile-prefix-map=$prefix=/prefix -ffile-prefix-map=$work=/build"
export CFLAGS="-O2 $path_maps" CXXFLAGS="-O2 $path_maps"
export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$prefix/share/pkgconfig"
export PKG_CONFIG_PATH=""

# Runs one step in a subshell, with its output in its own log, which is shown in part when the step fails.
# The status is taken outside any condition: inside one, bash would not stop the step at its first error.
step() {
  local name="$1"; shift
  local t=$SECONDS rc
  [ -e "$work/done/$name" ] && return 0
  set +e
  (set -e; "$@") >"$work/logs/$name.log" 2>&1
  rc=$?
  set -e
  if [ $rc -ne 0 ]; then
    tail -n 40 "$work/logs/$name.log" >&2
    die "$name failed (whole log: $work/logs/$name.log)"
  fi
  touch "$work/done/$name"
  log "$name: $((SECONDS - t)) s"
}

fetch_packages() {
  apt-get "${apt_opts[@]}" update
  cd "$work/downloads"
  apt-get "${apt_opts[@]}" source --download-only "${source_pins[@]}"
  apt-get "${apt_opts[@]}" download "${binary_pins[@]}"
}

# Debian's static archives, headers, pkg-config and CMake files, moved from Debian's multiarch folders to
# the prefix's own; the pkg-config files are made to name the prefix.
take_debian_binaries() {
  local deb root pc
  for deb in "$work/downloads"/*.deb; do
    root="$work/debs/$(basename "$deb" .deb)"
    rm -rf "$root"
    dpkg-deb -x "$deb" "$root"
    [ -d "$root/usr/include" ] && cp -rL "$root/usr/include/." "$prefix/include/"
    if [ -d "$root/usr/include/$multiarch" ]; then
      cp -rL "$root/usr/include/$multiarch/." "$prefix/include/"
      rm -rf "$prefix/include/$multiarch"
    fi
    find "$root/usr/lib/$multiarch" -maxdepth 1 -name '*.a' -exec cp -L {} "$prefix/lib/" \; 2>/dev/null || true
    for pc in "$root"/usr/lib/"$multiarch"/pkgconfig/*.pc "$root"/usr/share/pkgconfig/*.pc; do
      [ -e "$pc" ] || continue
      sed -e "s#^prefix=/usr\$#prefix=$prefix#" -e "s#/lib/$multiarch#/lib#g" -e "s#/include/$multiarch#/include#g" \
        -e "s#=/usr/#=$prefix/#" "$pc" >"$prefix/lib/pkgconfig/$(basename "$pc")"
    done
    [ -d "$root/usr/share/cmake" ] && mkdir -p "$prefix/share" && cp -rL "$root/usr/share/cmake" "$prefix/share/"
  done
  # Debian's -dev packages hold no shared object here, but a link must never find one in the prefix.
  ! ls "$prefix"/lib/*.so* 2>/dev/null
}

# Unpacks a source package with Debian's own patches applied.
unpack() {
  local pkg="$1" version="$2"
  rm -rf "$work/src/$pkg"
  dpkg-source --no-check -x "$work/downloads/${pkg}_${version#*:}.dsc" "$work/src/$pkg"
}

cmake_lib() {
  local name="$1" src="$2"; shift 2
  rm -rf "$work/build/$name"
  cmake -S "$src" -B "$work/build/$name" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  cmake --build "$work/build/$name" -j"$jobs"
  cmake --install "$work/build/$name"
}

# meson takes CFLAGS and CXXFLAGS (the path maps) as they are set above, and the libraries' flags from
# pkg-config; a -Dc_args here would replace the former.
meson_lib() {
  local name="$1" src="$2"; shift 2
  rm -rf "$work/build/$name"
  meson setup "$work/build/$name" "$src" \
    --prefix "$prefix" --libdir lib --buildtype release --default-library static \
    --wrap-mode nodownload -Db_lto=false "$@"
  ninja -C "$work/build/$name" -j"$jobs"
  ninja -C "$work/build/$name" install
}

step fetch fetch_packages
step debian-binaries take_debian_binaries
for s in "${source_pins[@]}"; do
  step "unpack-${s%%=*}" unpack "${s%%=*}" "${s#*=}"
done

# The date of the newest changelog entry among the built sources, in seconds since 1970.
newest=0
for s in "${built[@]}"; do
  t="$(dpkg-parsechangelog -l "$work/src/$s/debian/changelog" -S Timestamp)"
  [ "$t" -gt "$newest" ] && newest="$t"
done
export SOURCE_DATE_EPOCH="$newest"

# Neither encryption nor other compressions: the program writes and reads plain deflated archives.
step libzip cmake_lib libzip "$work/src/libzip" \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
step taglib cmake_lib taglib "$work/src/taglib" -DBUILD_EXAMPLES=OFF -DBUILD_BINDINGS=OFF -DWITH_ZLIB=ON
# HTTPS through OpenSSL, with no certificate place of this machine built in: the program finds the
# system's certificates wherever the distribution it runs on keeps them.
step curl cmake_lib curl "$work/src/curl" \
  -DCURL_USE_OPENSSL=ON -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_USE_LIBSSH2=OFF -DCURL_USE_GSSAPI=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=ON \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF
step libspng meson_lib libspng "$work/src/libspng" -Dbuild_examples=false -Dstatic_zlib=true
step glib meson_lib glib "$work/src/glib2.0" \
  -Dtests=false -Dinstalled_tests=false -Dman=false -Dgtk_doc=false -Dnls=disabled -Dselinux=disabled \
  -Dxattr=false -Dlibmount=disabled -Dsysprof=disabled -Dlibelf=disabled -Ddtrace=false -Dsystemtap=false \
  -Dbsymbolic_functions=false -Dglib_debug=disabled
step vips meson_lib vips "$work/src/vips" \
  -Dauto_features=disabled -Djpeg=enabled -Dpng=enabled -Dspng=enabled -Dwebp=enabled -Dzlib=enabled \
  -Dcplusplus=true -Ddeprecated=false -Dexamples=false -Dintrospection=false -Dmodules=disabled \
  -Dgtk_doc=false -Ddoxygen=false -Dvapi=false

# The libraries' own programs and manuals serve no static link.
rm -rf "$work" "$prefix/bin" "$prefix/share/doc" "$prefix/share/man"
touch "$prefix/.complete"
log "prefix complete in $((SECONDS - started)) s: $prefix"
printf '%s\n' "$prefix"

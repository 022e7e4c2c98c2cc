#!/usr/bin/env bash
# Builds every library songcrate.exe links, static for x86_64-w64-mingw32, from Debian's source packages,
# into one prefix cached under ~/.cache/songcrate/mingw-<key>, and prints that prefix as its last line.
#
# The key covers the pinned source versions, this script, its patches, the toolchain file and the versions
# of the build tools, so any change to them builds a new prefix and a repeated run finds the finished one.
# pkg-config and CMake files in the prefix hold absolute paths: a cache must be restored where it was built.
#
# Sources come through a private apt configuration (its own deb-src list, package lists and cache), so the
# machine's apt setup is left as it is. Needs: apt-get, dpkg-source, dpkg-deb, patch, cmake, meson, ninja,
# nasm, pkg-config and g++-mingw-w64-x86-64 (scripts/setup.sh installs them).
#
# A run that fails keeps its work folder; the next run with the same key goes on from the first step that
# did not finish.
#
# Environment: SONGCRATE_CACHE_DIR (default ~/.cache/songcrate), JOBS (default: all cores), and
# SONGCRATE_MINGW_KEY, which replaces the computed key while this script or its patches are being worked on
# (remove the stamps in <work>/done of the steps that must run again).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
patches="$repo/scripts/mingw-patches"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
triple=x86_64-w64-mingw32
jobs="${JOBS:-$(nproc)}"

# Source package versions, as Debian 12 publishes them. Build order: each library after those it uses.
sources=(
  zlib=1:1.2.13.dfsg-1
  libzip=1.7.3-1
  utf8proc=2.8.0-1
  nlohmann-json3=3.11.2-2
  taglib=1.13-2+deb12u1
  curl=7.88.1-10+deb12u15
  libffi=3.4.4-1
  pcre2=10.42-1
  expat=2.5.0-1+deb12u2
  libjpeg-turbo=1:2.1.5-2
  libpng1.6=1.6.39-2+deb12u5
  libspng=0.7.3-3
  libwebp=1.2.4-0.2+deb12u1
  glib2.0=2.74.6-2+deb12u9
  vips=8.14.1-3+deb12u3
)
# TagLib's Debian sources leave out the UTF-8 headers they use; the mirror lacks utfcpp's source tarball,
# so the headers come from the binary package (they are architecture-independent).
utfcpp_binary=libutfcpp-dev=3.2.3-1

log() { printf '[mingw-deps] %s\n' "$*" >&2; }
die() { log "ERROR: $*"; exit 1; }

tool_versions() {
  "$triple-gcc-posix" --version | head -n1
  "$triple-ld" --version | head -n1
  cmake --version | head -n1
  meson --version
  ninja --version
  nasm -v
  pkg-config --version
}

key="$({
  printf '%s\n' "${sources[@]}" "$utfcpp_binary"
  cat "$0" "$toolchain"
  for p in "$patches"/*.patch; do printf '%s\n' "$(basename "$p")"; cat "$p"; done
  tool_versions
} | sha256sum | cut -c1-16)"
key="${SONGCRATE_MINGW_KEY:-$key}"

cache_dir="${SONGCRATE_CACHE_DIR:-$HOME/.cache/songcrate}"
prefix="$cache_dir/mingw-$key"
work="$cache_dir/mingw-$key.work"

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
mkdir -p "$prefix" "$work"/{apt/sources,apt/lists/partial,apt/cache/archives/partial,downloads,src,build,logs,done}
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
# /prefix (assertion texts carry them), and what a build stamps as its date (libjpeg-turbo's version text,
# __DATE__) is the newest changelog entry of the pinned sources, set once they are unpacked.
path_maps="-ffile-prefix-map=$work=/build -ffile-prefix-map=$prefix=/prefix"
export CFLAGS="$path_maps" CXXFLAGS="$path_maps"

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig:$prefix/share/pkgconfig"
export PKG_CONFIG_PATH=""
export SONGCRATE_MINGW_PREFIX="$prefix"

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

fetch_sources() {
  apt-get "${apt_opts[@]}" update
  cd "$work/downloads"
  apt-get "${apt_opts[@]}" source --download-only "${sources[@]}"
  apt-get "${apt_opts[@]}" download "$utfcpp_binary"
}

# Unpacks a source package (with Debian's own patches applied), then ours: mingw-patches/<package>-*.patch.
unpack() {
  local pkg="$1" version="$2" dsc
  dsc="$work/downloads/${pkg}_${version#*:}.dsc"
  rm -rf "$work/src/$pkg"
  dpkg-source --no-check -x "$dsc" "$work/src/$pkg"
  local p
  for p in "$patches/$pkg"-*.patch; do
    [ -e "$p" ] || continue
    patch -d "$work/src/$pkg" -p1 --forward --no-backup-if-mismatch <"$p"
  done
}

cmake_lib() {
  local name="$1" src="$2"; shift 2
  rm -rf "$work/build/$name"
  cmake -S "$src" -B "$work/build/$name" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSONGCRATE_MINGW_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  cmake --build "$work/build/$name" -j"$jobs"
  cmake --install "$work/build/$name"
}

meson_lib() {
  local name="$1" src="$2"; shift 2
  rm -rf "$work/build/$name"
  meson setup "$work/build/$name" "$src" --cross-file "$work/cross.ini" \
    --prefix "$prefix" --libdir lib --buildtype release --default-library static \
    --wrap-mode nodownload -Db_lto=false "$@"
  ninja -C "$work/build/$name" -j"$jobs"
  ninja -C "$work/build/$name" install
}

write_cross_file() {
  # meson 1.0 reads the key "pkgconfig"; a "pkg-config" key is ignored without a word.
  cat >"$work/cross.ini" <<EOF
[binaries]
c = '$triple-gcc-posix'
cpp = '$triple-g++-posix'
ar = '$triple-gcc-ar-posix'
ranlib = '$triple-gcc-ranlib-posix'
strip = '$triple-strip'
windres = '$triple-windres'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = '$prefix/lib/pkgconfig:$prefix/share/pkgconfig'

[built-in options]
c_args = ['-I$prefix/include', '-ffile-prefix-map=$work=/build', '-ffile-prefix-map=$prefix=/prefix']
cpp_args = ['-I$prefix/include', '-ffile-prefix-map=$work=/build', '-ffile-prefix-map=$prefix=/prefix']
c_link_args = ['-L$prefix/lib']
cpp_link_args = ['-L$prefix/lib']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
}

build_zlib() {
  # Debian's tarball has no win32/ folder, which the DLL target needs: build the static library alone.
  rm -rf "$work/build/zlib"
  cmake -S "$work/src/zlib" -B "$work/build/zlib" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
  cmake --build "$work/build/zlib" --target zlibstatic -j"$jobs"
  install -D -m644 "$work/build/zlib/libzlibstatic.a" "$prefix/lib/libz.a"
  install -D -m644 -t "$prefix/include" "$work/src/zlib/zlib.h" "$work/build/zlib/zconf.h"
  install -D -m644 -t "$prefix/lib/pkgconfig" "$work/build/zlib/zlib.pc"
}

build_utfcpp() {
  local deb=("$work/downloads"/libutfcpp-dev_*.deb)
  dpkg-deb -x "${deb[0]}" "$work/src/utfcpp"
  mkdir -p "$prefix/include"
  cp -rL "$work/src/utfcpp/usr/include/." "$prefix/include/"
}

build_libffi() {
  mkdir -p "$work/build/libffi"
  cd "$work/build/libffi"
  "$work/src/libffi/configure" --host="$triple" --prefix="$prefix" --libdir="$prefix/lib" \
    --enable-static --disable-shared --disable-docs --disable-multi-os-directory CFLAGS="-O2 $path_maps" \
    CC="$triple-gcc-posix" CXX="$triple-g++-posix" AR="$triple-gcc-ar-posix" RANLIB="$triple-gcc-ranlib-posix"
  make -j"$jobs"
  make install
}

step fetch fetch_sources
for s in "${sources[@]}"; do
  step "unpack-${s%%=*}" unpack "${s%%=*}" "${s#*=}"
done
write_cross_file

# The date of a source package's newest changelog entry, in seconds since 1970.
source_epoch() { dpkg-parsechangelog -l "$work/src/$1/debian/changelog" -S Timestamp; }
newest=0
for s in "${sources[@]}"; do
  t="$(source_epoch "${s%%=*}")"
  [ "$t" -gt "$newest" ] && newest="$t"
done
export SOURCE_DATE_EPOCH="$newest"

step zlib build_zlib
step libzip cmake_lib libzip "$work/src/libzip" \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DENABLE_WINDOWS_CRYPTO=ON \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
step utf8proc cmake_lib utf8proc "$work/src/utf8proc"
step nlohmann-json cmake_lib nlohmann-json "$work/src/nlohmann-json3" -DJSON_BuildTests=OFF -DJSON_Install=ON
step utfcpp build_utfcpp
step taglib cmake_lib taglib "$work/src/taglib" -DBUILD_EXAMPLES=OFF -DBUILD_BINDINGS=OFF -DWITH_ZLIB=ON
step curl cmake_lib curl "$work/src/curl" \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_GSSAPI=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DCURL_ZLIB=ON \
  -DCURL_DISABLE_LDAP=ON -DCURL_DISABLE_LDAPS=ON -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF
step libffi build_libffi
step pcre2 cmake_lib pcre2 "$work/src/pcre2" \
  -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
  -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_UNICODE=ON
step expat cmake_lib expat "$work/src/expat/expat" \
  -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
  -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF -DEXPAT_BUILD_PKGCONFIG=ON
# libjpeg-turbo resolves a relative CMAKE_INSTALL_LIBDIR against the working folder, not the prefix, and
# stamps the day of its build into its version text unless BUILD names one: its source's date.
step libjpeg-turbo cmake_lib libjpeg-turbo "$work/src/libjpeg-turbo" \
  -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm \
  -DCMAKE_INSTALL_LIBDIR="$prefix/lib" -DBUILD="$(date -u -d "@$(source_epoch libjpeg-turbo)" +%Y%m%d)"
step libpng cmake_lib libpng "$work/src/libpng1.6" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF
step libspng meson_lib libspng "$work/src/libspng" -Dbuild_examples=false -Dstatic_zlib=true
step libwebp cmake_lib libwebp "$work/src/libwebp" \
  -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF -DWEBP_BUILD_GIF2WEBP=OFF \
  -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF -DWEBP_BUILD_WEBPMUX=OFF \
  -DWEBP_BUILD_EXTRAS=OFF
step glib meson_lib glib "$work/src/glib2.0" \
  -Dtests=false -Dinstalled_tests=false -Dman=false -Dgtk_doc=false -Dnls=disabled -Dselinux=disabled \
  -Dxattr=false -Dlibmount=disabled -Dsysprof=disabled -Dlibelf=disabled -Ddtrace=false -Dsystemtap=false \
  -Dbsymbolic_functions=false -Dglib_debug=disabled
step vips meson_lib vips "$work/src/vips" \
  -Dauto_features=disabled -Djpeg=enabled -Dpng=enabled -Dspng=enabled -Dwebp=enabled -Dzlib=enabled \
  -Dcplusplus=true -Ddeprecated=false -Dexamples=false -Dintrospection=false -Dmodules=disabled \
  -Dgtk_doc=false -Ddoxygen=false -Dvapi=false

# The libraries' own programs and manuals (three quarters of the size) serve no cross build.
rm -rf "$work" "$prefix/bin" "$prefix/share/doc" "$prefix/share/man"
touch "$prefix/.complete"
log "prefix complete in $((SECONDS - started)) s: $prefix"
printf '%s\n' "$prefix"

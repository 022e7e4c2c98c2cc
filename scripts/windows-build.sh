#!/usr/bin/env bash
# Cross-builds songcrate.exe for 64-bit Windows into build-mingw/ (or the folder given), static against the
# library prefix of scripts/mingw-deps.sh, and fails unless it imports Windows' own DLLs only. Targets
# after the folder are built too (wine_run_programs: the programs of the whole run under wine).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-mingw}"
shift || true
triple=x86_64-w64-mingw32

prefix="$(scripts/mingw-deps.sh | tail -n1)"
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DSONGCRATE_MINGW_PREFIX="$prefix" \
  -DCMAKE_BUILD_TYPE=Release -DSONGCRATE_BUILD_TESTS=OFF -DSONGCRATE_WINE_RUN_PROGRAMS=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target songcrate "$@"

# DLLs every Windows since 7 carries; anything else would have to ship beside the program.
system_dlls='^(advapi32|bcrypt|crypt32|gdi32|kernel32|msvcrt|normaliz|ole32|oleaut32|secur32|shell32|shlwapi|user32|userenv|winmm|ws2_32|iphlpapi|dnsapi|wldap32|dbghelp|api-ms-win-[a-z0-9-]+)\.dll$'
imports="$("$triple-objdump" -p "$build/songcrate.exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)"
foreign="$(grep -Ev "$system_dlls" <<<"$imports" || true)"
if [ -n "$foreign" ]; then
  echo "songcrate.exe imports DLLs that Windows does not carry:" >&2
  echo "$foreign" >&2
  exit 1
fi
echo "$build/songcrate.exe imports: $(tr '\n' ' ' <<<"$imports")"

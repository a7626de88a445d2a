#!/usr/bin/env bash
# The Windows build, cross-compiled with mingw-w64 (build-win), and its unit
# tests under wine: the portable code, the platform layer's Windows
# implementation, the executable's resources.
#   scripts/windows.sh [build folder]
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null || exit 1
# JOBS=n limits the build on a shared machine.
ninja -C "$build" ${JOBS:+-j "$JOBS"} >/dev/null || { ninja -C "$build" ${JOBS:+-j "$JOBS"} | tail -30; exit 1; }

# A private wine prefix, kept between runs (making one takes a minute).
export WINEPREFIX=$PWD/$build/wine-prefix
export WINEDEBUG=-all
# No mono or gecko installers, and no display: nothing here opens a window.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver=/usr/lib/wine/wineserver
wine=/usr/lib/wine/wine64

# One persistent server for the whole run, its prefix warmed by one program
# first: a test that met a prefix still being made could hang. Its daemons
# must not hold our output open.
mkdir -p "$WINEPREFIX"
"$wineserver" -p </dev/null >/dev/null 2>&1
trap '"$wineserver" -k </dev/null >/dev/null 2>&1' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || { echo "wine: the prefix cannot be made"; exit 1; }

ctest --test-dir "$build" -L unit --output-on-failure -V --timeout 300

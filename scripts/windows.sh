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

export WINEDEBUG=-all
# No mono or gecko installers, and no display: nothing here opens a window.
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
wineserver=/usr/lib/wine/wineserver
wine=/usr/lib/wine/wine64

# A fresh wine prefix (making one takes a minute on a small machine): made
# once for this version of wine in the user's cache folder, and copied for
# each run, so that fresh clones start from it and runs side by side each
# have a prefix, and a wine server, of their own.
cache=${XDG_CACHE_HOME:-$HOME/.cache}/quarvel
made=$cache/wine-prefix-$("$wine" --version | sed 's/[^A-Za-z0-9.]\{1,\}/-/g; s/-$//')
mkdir -p "$cache"
(
  flock 9
  [ -d "$made" ] && exit 0
  rm -rf "$made.new"
  # Made whole by one program first: a test that met a prefix still being
  # made could hang. Its daemons must not hold our output open.
  WINEPREFIX=$made.new "$wine" cmd /c exit </dev/null >/dev/null 2>&1 &&
    WINEPREFIX=$made.new "$wineserver" -w </dev/null >/dev/null 2>&1 &&
    mv "$made.new" "$made"
) 9>"$cache/wine-prefix.lock" || { echo "wine: the prefix cannot be made"; exit 1; }
export WINEPREFIX=$PWD/$build/wine-prefix
rm -rf "$WINEPREFIX"
cp -a "$made" "$WINEPREFIX"

# One persistent server for the whole run.
"$wineserver" -p </dev/null >/dev/null 2>&1
trap '"$wineserver" -k </dev/null >/dev/null 2>&1' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1 || { echo "wine: the prefix cannot be used"; exit 1; }

ctest --test-dir "$build" -L unit --output-on-failure -V --timeout 300

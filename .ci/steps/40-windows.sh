#!/usr/bin/env bash
# The conversion core, pradelix-convert and their tests cross-built for 64-bit Windows with
# MinGW-w64 and run under Wine. No Qt: the window is left out (PRADELIX_GUI=OFF).
set -euo pipefail
cd "$(dirname "$0")/../.."

# CLI11 is header-only: the host's copy serves the cross build.
bash tools/dev.sh install cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest \
    libcli11-dev

# The "windows" presets: cmake/mingw-w64-x86_64.cmake, PRADELIX_GUI=OFF, build/windows.
cmake --preset windows
cmake --build --preset windows

# Wine makes files with non-ASCII names only under a UTF-8 locale. Its server and the prefix's
# first boot are started here, away from ctest's output pipes: a wineserver that inherits them
# keeps ctest waiting after the last test has ended. The tests need neither Wine's .NET nor its
# HTML engine, so Wine is told not to look for them.
export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX="$(mktemp -d)"
export WINEPREFIX
stop_wine() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
setsid wineserver -p </dev/null >/dev/null 2>&1
setsid wineboot -i </dev/null >/dev/null 2>&1

ctest --preset windows --output-on-failure --no-tests=error --timeout 300

#!/usr/bin/env bash
# The whole program cross-built for 64-bit Windows with MinGW-w64 and a static Qt, and every
# test run under Wine: the core's, pradelix-convert's and the window's (Qt Test, offscreen).
# The Qt is built once per machine by tools/qt-mingw.sh (about 40 minutes the first time, nothing
# afterwards); 45-windows-smoke.sh then runs pradelix.exe itself on an X server.
set -euo pipefail
cd "$(dirname "$0")/../.."

# CLI11 is header-only: the host's copy serves the cross build. Xvfb is the display of the
# window tests when the Qt has no offscreen platform.
bash tools/dev.sh install cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest \
    libcli11-dev xvfb

qt_start=$SECONDS
bash tools/qt-mingw.sh
echo "Qt for MinGW: $((SECONDS - qt_start)) s"

# The "windows" presets: cmake/mingw-w64-x86_64.cmake, that Qt, build/windows. The window is
# asked for, not only taken when found: a build dir configured before the Qt was there has it off.
cmake --preset windows -DPRADELIX_GUI=ON
cmake --build --preset windows

# Wine makes files with non-ASCII names only under a UTF-8 locale. Its server and the prefix's
# first boot are started here, away from ctest's output pipes: a wineserver that inherits them
# keeps ctest waiting after the last test has ended. The tests need neither Wine's .NET nor its
# HTML engine, so Wine is told not to look for them.
export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
WINEPREFIX="$(mktemp -d)"
export WINEPREFIX
xserver=""
stop_wine() {
    wineserver -k >/dev/null 2>&1 || true
    [ -z "$xserver" ] || kill "$xserver" 2>/dev/null || true
    rm -rf "$WINEPREFIX"
}
trap stop_wine EXIT
# A private display, for window tests on the windows platform (a Qt without offscreen).
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$WINEPREFIX/display" 2>/dev/null &
xserver=$!
for _ in $(seq 50); do [ -s "$WINEPREFIX/display" ] && break; sleep 0.1; done
DISPLAY=":$(cat "$WINEPREFIX/display")"
export DISPLAY
setsid wineserver -p </dev/null >/dev/null 2>&1
setsid wineboot -i </dev/null >/dev/null 2>&1

ctest --preset windows --output-on-failure --no-tests=error --timeout 300

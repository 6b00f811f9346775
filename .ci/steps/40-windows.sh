#!/usr/bin/env bash
# The whole program cross-built for 64-bit Windows with MinGW-w64 and a static Qt, and every
# test run under Wine: the core's, pradelix-convert's and the window's (Qt Test, offscreen).
# The Qt is installed once per machine by tools/qt-mingw.sh, from PRADELIX_QT_MINGW_ARCHIVE when
# that is the pinned archive, else built (about 40 minutes); 45-windows-smoke.sh then runs
# pradelix.exe itself on an X server.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The window tests run on Qt's offscreen platform with the DejaVu fonts, or on an Xvfb display
# when the Qt has no offscreen platform.
bash tools/dev.sh install windows

# The script takes the pinned archive and nothing else.
if [ -n "${PRADELIX_QT_MINGW_ARCHIVE:-}" ] && [ -f "$PRADELIX_QT_MINGW_ARCHIVE" ]; then
    bash tests/tools/qt_mingw_pin_test.sh "$PRADELIX_QT_MINGW_ARCHIVE"
fi

qt_start=$SECONDS
bash tools/qt-mingw.sh
echo "Qt for MinGW: $((SECONDS - qt_start)) s"

# The "windows" presets: cmake/mingw-w64-x86_64.cmake, that Qt, build/windows. The window is
# asked for, not only taken when found: a build dir configured before the Qt was there has it off.
cmake --preset windows -DPRADELIX_GUI=ON
cmake --build --preset windows

# A private Wine prefix and display (Xvfb: the window tests' display when the Qt has no offscreen
# platform).
source .ci/lib/wine-display.sh
trap wine_display_stop EXIT
wine_display_start

ctest --preset windows --output-on-failure --no-tests=error --timeout 300

#!/usr/bin/env bash
# Builds a static Qt 6.4.2 (qtbase only: Core, Gui, Widgets, Test) for 64-bit Windows from
# Debian's own qt6-base source package, cross-compiled with MinGW-w64, and installs it in
# /opt/pradelix-qt6-mingw-6.4.2. Debian's host Qt 6.4.2 provides moc, rcc and uic. Takes 40 to
# 70 minutes on two cores, depending on what else runs; does nothing when that Qt is already
# installed. Run as root.
#
# A project configures with /opt/pradelix-qt6-mingw-6.4.2/bin/qt-cmake, or with
#   -DCMAKE_TOOLCHAIN_FILE=/opt/pradelix-qt6-mingw-6.4.2/lib/cmake/Qt6/qt.toolchain.cmake
#   -DQT_CHAINLOAD_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# (CMAKE_PREFIX_PATH alone is not searched: the MinGW toolchain confines packages to its
# sysroot), and, Qt being static, names any platform plugin besides "windows" with
# qt_import_plugins(). Wine does not pass QT_* variables on: WINEQT_QPA_PLATFORM=offscreen does.
set -euo pipefail

prefix=/opt/pradelix-qt6-mingw-6.4.2
stamp="$prefix/pradelix-build.stamp" # written last: its absence means an unfinished install
toolchain="$(cd "$(dirname "$0")/.." && pwd)/cmake/mingw-w64-x86_64.cmake"
work=/var/tmp/pradelix-qt-mingw
log=/var/tmp/pradelix-qt-mingw.log

if [ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ] && [ -f "$stamp" ]; then
    echo "Static Qt for MinGW is already installed in $prefix"
    exit 0
fi
start=$SECONDS
echo "Building static Qt for MinGW into $prefix; log: $log"
: >"$log"
trap 'echo "Failed; the end of $log:" >&2; tail -n 40 "$log" >&2' ERR

# apt-get source needs deb-src entries. They are written for the mirrors the binary packages
# come from: deb822 stanzas of type deb (not disabled) and classic "deb" lines.
src_list=/etc/apt/sources.list.d/pradelix-src
for f in /etc/apt/sources.list.d/*.sources; do
    if [ ! -e "$f" ] || [ "$f" = "$src_list.sources" ]; then continue; fi
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         /(^|\n)Types:[^\n]*[ \t]deb([ \t]|\n|$)/ && !/(^|\n)Enabled:[ \t]*no/ {
             sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
done >"$src_list.sources.new"
mv "$src_list.sources.new" "$src_list.sources"
cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    grep -v "^#" | sed -n "s/^[[:space:]]*deb[[:space:]]/deb-src /p" >"$src_list.list" || true
[ -s "$src_list.sources" ] || rm "$src_list.sources"
[ -s "$src_list.list" ] || rm "$src_list.list"

export DEBIAN_FRONTEND=noninteractive
apt-get update -qq >>"$log" 2>&1
# dpkg-dev and xz-utils unpack the source package; perl runs Qt's syncqt; qt6-base-dev and
# qt6-base-dev-tools are the host Qt whose tools the cross build uses.
apt-get install -y -qq --no-install-recommends dpkg-dev xz-utils perl cmake ninja-build \
    g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools >>"$log" 2>&1

# The source of exactly the host Qt's version, so the host tools match the libraries.
version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
case "$version" in 6.4.2*) ;; *) echo "Debian's Qt is $version, not 6.4.2" >&2; exit 1 ;; esac
rm -rf "$work"
mkdir -p "$work"
cd "$work"
echo "Fetching qt6-base $version"
apt-get source -qq "qt6-base=$version" >>"$log" 2>&1
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*')

# Qt's installed qt.toolchain.cmake (used by qt-cmake) loads the toolchain it was built with;
# a copy in the prefix keeps that working wherever this repository is.
rm -rf "$prefix"
mkdir -p "$prefix/share/pradelix"
cp "$toolchain" "$prefix/share/pradelix/mingw-w64-x86_64.cmake"

# Static release libraries with a static C/C++ runtime. Debian's host Qt keeps its CMake
# packages under the multiarch folder, hence QT_HOST_PATH_CMAKE_DIR. Third-party libraries
# are Qt's bundled copies (MinGW has none of them). Left out is whatever the program and its
# tests do not use: OpenGL, Vulkan, D-Bus, ICU (Windows has its own), and the Sql, Network,
# Xml, Concurrent and PrintSupport modules. Debian removed the Wacom tablet header wintab.h
# from the source, so tablet events are off, and so is Direct 2D 1.1, which only builds the
# Direct2D platform plugin (it needs wintab.h too). Plain direct2d stays on: without it QtGui
# drops the DirectWrite font database that the windows plugin still calls.
echo "Configuring"
mkdir build
cd build
"$src/configure" -prefix "$prefix" -release -static -static-runtime \
    -qt-host-path /usr -nomake examples -nomake tests -no-pkg-config \
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
    -no-opengl -no-feature-vulkan -no-dbus -no-icu -no-feature-zstd \
    -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent \
    -no-feature-printsupport -no-feature-tabletevent -no-feature-direct2d1_1 \
    -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/share/pradelix/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake >>"$log" 2>&1

echo "Building (about 40 minutes on two cores)"
cmake --build . --parallel 2 >>"$log" 2>&1
cmake --install . >>"$log" 2>&1
echo "qt6-base $version, built $(date -u +%FT%TZ)" >"$stamp"

cd /
rm -rf "$work"
echo "Installed static Qt in $prefix in $((SECONDS - start)) s; log: $log"

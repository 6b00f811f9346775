#!/usr/bin/env bash
# Installs a static Qt 6.4.2 (qtbase only: Core, Gui, Widgets, Test) for 64-bit Windows in
# /opt/pradelix-qt6-mingw-6.4.2, cross-compiled with MinGW-w64 from Debian's own qt6-base source
# package; Debian's host Qt 6.4.2 provides moc, rcc and uic. Run as root.
#
#   tools/qt-mingw.sh               install the Qt unless this recipe's is installed already:
#                                   from the archive PRADELIX_QT_MINGW_ARCHIVE names when it is
#                                   the one tools/qt-mingw.pin pins for this recipe (a minute),
#                                   otherwise built from source (40 to 75 minutes on two cores)
#   tools/qt-mingw.sh --check FILE  say whether FILE would be taken (exit 0) or not (exit 1)
#   tools/qt-mingw.sh --pack FILE   write the installed Qt as FILE (tar.xz) and FILE.sha256, and
#                                   pin both in tools/qt-mingw.pin
#
# The pin names the recipe an archive was packed from: a hash of the build steps below (between
# the "recipe" marks, comments left out) and of the MinGW toolchain file. Changing either makes
# every archive packed before stale, so an old archive is never taken for a new recipe; build
# once, then --pack and commit the new pin.
#
# A project configures with /opt/pradelix-qt6-mingw-6.4.2/bin/qt-cmake, or with
#   -DCMAKE_TOOLCHAIN_FILE=/opt/pradelix-qt6-mingw-6.4.2/lib/cmake/Qt6/qt.toolchain.cmake
#   -DQT_CHAINLOAD_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# (CMAKE_PREFIX_PATH alone is not searched: the MinGW toolchain confines packages to its
# sysroot), and, Qt being static, names any platform plugin besides "windows" with
# qt_import_plugins(). Wine does not pass QT_* variables on: WINEQT_QPA_PLATFORM=offscreen does.
set -Eeuo pipefail

name=pradelix-qt6-mingw-6.4.2
prefix="/opt/$name"
stamp="$prefix/pradelix-build.stamp" # written last: its absence means an unfinished install
recipe_file="$prefix/pradelix-recipe" # the recipe hash of what is installed
tools="$(cd "$(dirname "$0")" && pwd)"
script="$tools/$(basename "$0")"
toolchain="$(cd "$tools/.." && pwd)/cmake/mingw-w64-x86_64.cmake"
pin="$tools/qt-mingw.pin"
work=/var/tmp/pradelix-qt-mingw
log=/var/tmp/pradelix-qt-mingw.log
export DEBIAN_FRONTEND=noninteractive

# The hash of this recipe: its build steps and its toolchain, without comment lines.
recipe_hash() {
    { sed -n '/^# recipe: begin/,/^# recipe: end/p' "$script"; cat "$toolchain"; } |
        grep -v '^[[:space:]]*#' | sha256sum | cut -c 1-64
}
# The value of KEY ("recipe" or "archive") in the pin.
pinned() { sed -n "s/^$1 \\([0-9a-f]\\{64\\}\\)\$/\\1/p" "$pin" 2>/dev/null; }

# Whether the archive $1 is the one pinned for this recipe; prints why not.
archive_matches() {
    local archive="$1" recipe actual
    recipe="$(recipe_hash)"
    if [ ! -f "$archive" ]; then
        echo "no archive at $archive"
        return 1
    fi
    if [ "$(pinned recipe)" != "$recipe" ]; then
        echo "the pin in $pin was made for another recipe (this one is $recipe)"
        return 1
    fi
    actual="$(sha256sum <"$archive" | cut -c 1-64)"
    if [ "$actual" != "$(pinned archive)" ]; then
        echo "$archive has sha256 $actual, not the pinned $(pinned archive)"
        return 1
    fi
}

installed() {
    [ -f "$prefix/lib/cmake/Qt6/Qt6Config.cmake" ] && [ -f "$stamp" ] &&
        [ "$(cat "$recipe_file" 2>/dev/null)" = "$(recipe_hash)" ]
}

# What the Qt's users need besides the Qt: the compiler and the host Qt whose tools match it.
install_host_tools() {
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends xz-utils cmake ninja-build \
        g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools
    local version
    version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
    case "$version" in 6.4.2*) ;; *) echo "Debian's Qt is $version, not 6.4.2" >&2; exit 1 ;; esac
}

# Unpacks the verified archive beside the prefix and moves it into place whole.
install_archive() {
    local archive="$1" unpacked
    install_host_tools >>"$log" 2>&1
    unpacked="$(mktemp -d "/opt/.$name.XXXXXX")"
    trap 'rm -rf "$unpacked"' EXIT
    tar -C "$unpacked" -xJf "$archive"
    if [ ! -f "$unpacked/$name/pradelix-build.stamp" ]; then
        echo "$archive holds no finished $name" >&2
        exit 1
    fi
    recipe_hash >"$unpacked/$name/pradelix-recipe"
    rm -rf "$prefix"
    mv "$unpacked/$name" "$prefix"
    rm -rf "$unpacked"
    trap - EXIT
}

# recipe: begin
build_qt() {
    # apt-get source needs deb-src entries. They are written for the mirrors the binary packages
    # come from: deb822 stanzas of type deb (not disabled) and classic "deb" lines.
    local src_list=/etc/apt/sources.list.d/pradelix-src f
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

    # dpkg-dev unpacks the source package; perl runs Qt's syncqt.
    install_host_tools
    apt-get install -y -qq --no-install-recommends dpkg-dev perl

    # The source of exactly the host Qt's version, so the host tools match the libraries.
    local version src
    version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev)
    rm -rf "$work"
    mkdir -p "$work"
    cd "$work"
    echo "Fetching qt6-base $version" >&2
    apt-get source -qq "qt6-base=$version"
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
    echo "Configuring" >&2
    mkdir build
    cd build
    "$src/configure" -prefix "$prefix" -release -static -static-runtime \
        -qt-host-path /usr -nomake examples -nomake tests -no-pkg-config \
        -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
        -no-opengl -no-feature-vulkan -no-dbus -no-icu -no-feature-zstd \
        -no-feature-sql -no-feature-network -no-feature-xml -no-feature-concurrent \
        -no-feature-printsupport -no-feature-tabletevent -no-feature-direct2d1_1 \
        -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$prefix/share/pradelix/mingw-w64-x86_64.cmake" \
        -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake

    echo "Building (about 40 minutes on two cores)" >&2
    cmake --build . --parallel 2
    cmake --install .
    recipe_hash >"$recipe_file"
    echo "qt6-base $version, built $(date -u +%FT%TZ)" >"$stamp"

    cd /
    rm -rf "$work"
}
# recipe: end

pack() {
    local archive="$1" hash
    if ! installed; then
        echo "no $prefix built by this recipe to pack: run $0 first" >&2
        exit 1
    fi
    tar -C /opt --sort=name --owner=0 --group=0 --numeric-owner -cf - "$name" |
        xz -9 -T 2 >"$archive.new"
    mv "$archive.new" "$archive"
    hash="$(sha256sum <"$archive" | cut -c 1-64)"
    echo "$hash  $(basename "$archive")" >"$archive.sha256"
    {
        echo "# The Qt for MinGW that tools/qt-mingw.sh may take from an archive instead of"
        echo "# building it: the recipe it was built by, and the archive's sha256. Written by"
        echo "# tools/qt-mingw.sh --pack; a changed recipe needs a new archive and pin."
        echo "recipe $(recipe_hash)"
        echo "archive $hash"
    } >"$pin"
    echo "Packed $prefix as $archive ($(du -h "$archive" | cut -f 1)); pinned in $pin"
}

case "${1:-}" in
--check)
    [ $# -eq 2 ] || { echo "usage: $0 --check FILE" >&2; exit 2; }
    if reason="$(archive_matches "$2")"; then
        echo "$2 is the archive pinned for this recipe"
    else
        echo "$reason" >&2
        exit 1
    fi
    exit 0
    ;;
--pack)
    [ $# -eq 2 ] || { echo "usage: $0 --pack FILE" >&2; exit 2; }
    pack "$2"
    exit 0
    ;;
"") ;;
*)
    echo "usage: $0 [--check FILE | --pack FILE]" >&2
    exit 2
    ;;
esac

if installed; then
    echo "Static Qt for MinGW is already installed in $prefix"
    exit 0
fi
start=$SECONDS
: >"$log"
archive="${PRADELIX_QT_MINGW_ARCHIVE:-}"
if [ -n "$archive" ]; then
    if reason="$(archive_matches "$archive")"; then
        echo "Installing static Qt for MinGW into $prefix from $archive; log: $log"
        install_archive "$archive"
        echo "Installed static Qt in $prefix from the archive in $((SECONDS - start)) s"
        exit 0
    fi
    echo "Not taking the archive: $reason"
fi
echo "Building static Qt for MinGW into $prefix; log: $log"
trap 'echo "Failed; the end of $log:" >&2; tail -n 40 "$log" >&2' ERR
build_qt >>"$log" 2>&1
echo "Installed static Qt in $prefix in $((SECONDS - start)) s; log: $log"

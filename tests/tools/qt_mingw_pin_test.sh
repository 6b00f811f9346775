#!/usr/bin/env bash
# tools/qt-mingw.sh takes an archive only when it is the one pinned for the script's own recipe:
# the pinned archive is taken; any other file, or the pinned archive under a changed build step
# or toolchain, is refused; an edited comment changes nothing.
#   tests/tools/qt_mingw_pin_test.sh ARCHIVE
set -euo pipefail
cd "$(dirname "$0")/../.."

archive="$(realpath "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
# expect accepted|refused DESCRIPTION TREE FILE [TEXT THE REFUSAL MUST HOLD]
expect() {
    local outcome=accepted output
    output="$(bash "$3/tools/qt-mingw.sh" --check "$4" 2>&1)" || outcome=refused
    if [ "$outcome" != "$1" ] || [[ "$output" != *"${5:-}"* ]]; then
        echo "FAILED: $2: $outcome: $output"
        failures=$((failures + 1))
    else
        echo "ok: $2: $outcome"
    fi
}
# A copy of the script, its pin and the toolchain, changed by the sed expression $2 in file $3.
tree() {
    mkdir -p "$work/$1/tools" "$work/$1/cmake"
    cp tools/qt-mingw.sh tools/qt-mingw.pin "$work/$1/tools/"
    cp cmake/mingw-w64-x86_64.cmake "$work/$1/cmake/"
    [ -z "${2:-}" ] || sed -i "$2" "$work/$1/$3"
    cmp -s "$work/$1/$3" "${3}" 2>/dev/null && { echo "FAILED: $1: the edit changed nothing"; exit 1; }
    echo "$work/$1"
}

cp "$archive" "$work/tampered.tar.xz"
printf 'x' | dd of="$work/tampered.tar.xz" bs=1 seek=4096 conv=notrunc status=none

expect accepted "the pinned archive" . "$archive"
expect refused "an archive with one byte changed" . "$work/tampered.tar.xz" "not the pinned"
expect refused "no archive" . "$work/missing.tar.xz" "no archive"
expect refused "a changed configure option" \
    "$(tree option 's/-no-feature-concurrent/-no-feature-concurrent -no-feature-thread/' tools/qt-mingw.sh)" \
    "$archive" "another recipe"
expect refused "a changed toolchain" \
    "$(tree toolchain 's/^set(CMAKE_EXE_LINKER_FLAGS_INIT -static)$/set(CMAKE_EXE_LINKER_FLAGS_INIT)/' cmake/mingw-w64-x86_64.cmake)" \
    "$archive" "another recipe"
expect accepted "an edited comment in the recipe" \
    "$(tree comment 's/# dpkg-dev unpacks the source package/# dpkg-dev unpacks the sources/' tools/qt-mingw.sh)" \
    "$archive"

[ "$failures" -eq 0 ] || { echo "$failures of the archive checks failed" >&2; exit 1; }

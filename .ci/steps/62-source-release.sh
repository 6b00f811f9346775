#!/usr/bin/env bash
# The source release, pradelix-<version>.tar.gz (the build's target source_release): made twice
# from this commit, in two build folders, with another umask and locale and a second apart, it
# is the same bytes; it holds exactly the files git tracks; and a tree unpacked from it, without
# git, configures (the window, the tests, the packages) and builds a pradelix-convert that
# converts the example template.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install build
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

make_release() { # BUILD_DIR UMASK LOCALE
    (
        umask "$2"
        export LC_ALL="$3"
        cmake -S . -B "$1" -G Ninja -DPRADELIX_BENCHMARKS=OFF >"$1.log" 2>&1 ||
            { cat "$1.log"; exit 1; }
        cmake --build "$1" --target source_release >>"$1.log" 2>&1 || { cat "$1.log"; exit 1; }
    )
}
make_release "$work/first" 0022 C.UTF-8
sleep 1
make_release "$work/second" 0077 POSIX
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$work/first/CMakeCache.txt")"
name="pradelix-$version"
first="$work/first/$name.tar.gz"
second="$work/second/$name.tar.gz"
if ! cmp -s "$first" "$second"; then
    echo "two source releases of one commit differ:" >&2
    diff <(tar -tvzf "$first") <(tar -tvzf "$second") >&2 || true
    cmp "$first" "$second" >&2 || true
    exit 1
fi

# Exactly what git tracks: nothing generated, nothing left out.
diff <(tar -tzf "$first" | grep -v '/$' | sed "s#^$name/##" | sort) <(git ls-files | sort) ||
    { echo "the source release does not hold exactly the files git tracks (above)" >&2; exit 1; }

tar -xzf "$first" -C "$work"
unpacked="$work/$name"
cmake -S "$unpacked" -B "$unpacked/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DPRADELIX_BENCHMARKS=OFF >"$work/unpacked.log" 2>&1 || { cat "$work/unpacked.log"; exit 1; }
cmake --build "$unpacked/build" --target pradelix-convert >>"$work/unpacked.log" 2>&1 ||
    { cat "$work/unpacked.log"; exit 1; }
cp "$unpacked/docs/examples/board.xml" "$work/board.xml"
"$unpacked/build/cli/pradelix-convert" --host macos --movie /Users/me/cut.mov "$work/board.xml"
grep -q '<name>cut.mov</name>' "$work/board.xml" ||
    { echo "pradelix-convert built from the source release did not convert" >&2; exit 1; }
echo "$name.tar.gz: $(stat -c %s "$first") bytes, sha256 $(sha256sum <"$first" | cut -d' ' -f1)"
echo "the same bytes twice, the files git tracks, and it builds a converter that converts"

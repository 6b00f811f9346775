#!/usr/bin/env bash
# The source release, pradelix-<version>.tar.gz (the build's target source_release), kept in
# build/source-release/ for the steps that make the downloads: each builds its download once more
# from it, unpacked without git (.ci/lib/reproducible.sh). Made twice from this commit, in two
# build folders, with another umask, locale and time zone and a second apart, it is the same
# bytes, and it holds exactly the files git tracks.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install build
source .ci/lib/reproducible.sh
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

make_release() { # BUILD_DIR
    { cmake -S . -B "$1" -G Ninja -DPRADELIX_GUI=OFF -DBUILD_TESTING=OFF -DPRADELIX_BENCHMARKS=OFF &&
        cmake --build "$1" --target source_release; } >"$1.log" 2>&1 || { cat "$1.log"; exit 1; }
}
rm -rf build/source-release
mkdir -p build
first_build make_release build/source-release
sleep 1
second_build . make_release "$work/second"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/source-release/CMakeCache.txt)"
name="pradelix-$version"
first="build/source-release/$name.tar.gz"
same_bytes "$first" "$work/second/$name.tar.gz"

# Exactly what git tracks: nothing generated, nothing left out.
diff <(tar -tzf "$first" | grep -v '/$' | sed "s#^$name/##" | sort) <(git ls-files | sort) ||
    { echo "the source release does not hold exactly the files git tracks (above)" >&2; exit 1; }
# The commit's time, for the builds made from it without git.
stamped="$(tar -xzOf "$first" "$name/cmake/source-date.txt")"
[ "$stamped" = "$(git log -1 --format=%ct)" ] ||
    { echo "the source release's cmake/source-date.txt holds \"$stamped\", not the commit's time" >&2; exit 1; }
echo "the files git tracks, and the commit's time for the builds made from it"

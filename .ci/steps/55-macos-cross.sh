#!/usr/bin/env bash
# The code that only macOS builds, compiled and linked on Linux with Zig's clang and macOS
# headers (tools/macos-cross.sh), warnings as errors: a release of the core, pradelix-convert and
# the Qt-free tests for Intel (oldest macOS 10.15) and Apple silicon (11.0), with libc++'s
# availability annotations, which fail the build on anything newer than the oldest macOS; and
# one universal pradelix-convert of both. Nothing runs: there is no macOS here. These are the
# builds that 65-macos-package.sh packs for Mac users. The window needs AppKit and stays with
# the hosted macOS job.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install macos-cross
bash tools/macos-cross.sh
mkdir -p build

# The availability check must bite: std::to_chars of a double came with macOS 13.4.
probe="$(mktemp -d)"
trap 'rm -rf "$probe"' EXIT
printf '#include <charconv>\nint main() { char b[32]; return std::to_chars(b, b + 32, 1.5).ptr == b; }\n' \
    >"$probe/newer.cpp"
if cmake/macos-cross/x86_64-macos-c++ -std=c++20 -mmacosx-version-min=10.15 \
    -U_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS -Werror=unguarded-availability \
    -c "$probe/newer.cpp" -o "$probe/newer.o" 2>/dev/null; then
    echo "the availability flags let a call newer than macOS 10.15 through" >&2
    exit 1
fi

for preset in macos-cross-x86_64 macos-cross-arm64; do
    start=$SECONDS
    cmake --workflow --preset "$preset" >"build/$preset.log" 2>&1 ||
        { tail -n 60 "build/$preset.log"; echo "$preset failed" >&2; exit 1; }
    echo "$preset: built in $((SECONDS - start)) s"
done

universal=build/macos-universal/pradelix-convert
mkdir -p "$(dirname "$universal")"
llvm-lipo-14 -create build/macos-cross-x86_64/cli/pradelix-convert \
    build/macos-cross-arm64/cli/pradelix-convert -output "$universal"
archs="$(llvm-lipo-14 -archs "$universal" | xargs)"
[ "$archs" = "x86_64 arm64" ] || { echo "$universal holds \"$archs\"" >&2; exit 1; }
# The oldest system each architecture's converter names, as macOS reads it at launch.
for expected in x86_64:10.15 arm64:11.0; do
    arch="${expected%:*}"
    minimum="$(llvm-objdump-14 --macho --private-headers --arch="$arch" "$universal" |
        sed -n 's/^ *minos //p' | head -n 1)"
    [ "$minimum" = "${expected#*:}" ] ||
        { echo "$universal ($arch) names macOS \"$minimum\", not ${expected#*:}" >&2; exit 1; }
    echo "$universal ($arch): runs on macOS $minimum and later"
done

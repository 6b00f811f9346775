#!/usr/bin/env bash
# What a Mac user downloads from here: pradelix-convert for every Mac, one universal program of
# a release for Intel (macOS 10.15 and later) and one for Apple silicon (11.0 and later),
# cross-compiled with Zig (tools/macos-cross.sh), packed with its manual page (made by the
# package step, 60-package.sh), a read-me and the licence as pradelix-convert-<version>-macos.tar.gz.
# Apple silicon starts no arm64 program without a valid code signature: the linker signs each
# slice ad hoc, and tests/tools/macho_signature.py checks, as macOS would, that every page of the
# packed arm64 slice still matches its hash (a copy changed after the link must fail it).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install macos-cross
bash tools/macos-cross.sh

for preset in macos-cross-release-x86_64 macos-cross-release-arm64; do
    start=$SECONDS
    cmake --workflow --preset "$preset" >"build/$preset.log" 2>&1 ||
        { tail -n 60 "build/$preset.log"; echo "$preset failed" >&2; exit 1; }
    echo "$preset: built in $((SECONDS - start)) s"
done

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/macos-cross-release-arm64/CMakeCache.txt)"
manual=build/package/packaging/man/pradelix-convert.1
[ -f "$manual" ] || { echo "no $manual: run 60-package.sh first" >&2; exit 1; }
name="pradelix-convert-$version-macos"
out=build/macos-package
rm -rf "$out"
mkdir -p "$out/$name"
llvm-lipo-14 -create build/macos-cross-release-x86_64/cli/pradelix-convert \
    build/macos-cross-release-arm64/cli/pradelix-convert -output "$out/$name/pradelix-convert"
cp "$manual" "$out/$name/pradelix-convert.1"
cp LICENSE "$out/$name/LICENSE"
sed "s/@PROJECT_VERSION@/$version/" packaging/macos/README.txt >"$out/$name/README.txt"
# The same bytes every time: sorted names, one owner, the modification times of the build.
tar --sort=name --owner=0 --group=0 --numeric-owner -C "$out" -czf "$out/$name.tar.gz" "$name"

# What a user unpacks: both architectures, the arm64 one signed with every hash matching.
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
tar -xzf "$out/$name.tar.gz" -C "$unpacked"
program="$unpacked/$name/pradelix-convert"
archs="$(llvm-lipo-14 -archs "$program" | xargs)"
[ "$archs" = "x86_64 arm64" ] || { echo "$program holds \"$archs\"" >&2; exit 1; }
# Intel Macs start a program without a signature, and the linker signs none for them.
python3 tests/tools/macho_signature.py "$program" arm64
MANWIDTH=80 man -l "$unpacked/$name/pradelix-convert.1" 2>/dev/null | grep -q -- '--movie' ||
    { echo "the packed manual page does not read" >&2; exit 1; }

# The check bites: one byte changed in the arm64 slice after the link, and macOS would refuse
# the program. (llvm-strip signs what it strips anew, ad hoc, so a stripped copy still passes.)
llvm-lipo-14 -thin arm64 "$program" -output "$unpacked/changed"
printf 'X' | dd of="$unpacked/changed" bs=1 seek=20000 conv=notrunc status=none
if python3 tests/tools/macho_signature.py "$unpacked/changed" arm64 2>/dev/null; then
    echo "the signature check passed an arm64 program changed after it was signed" >&2
    exit 1
fi
echo "an arm64 slice changed after the link fails the signature check, as macOS would refuse it"
ls -l "$out/$name.tar.gz"

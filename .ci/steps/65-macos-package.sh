#!/usr/bin/env bash
# What a Mac user downloads from here, pradelix-convert-<version>-macos.tar.gz
# (packaging/macos/tarball.cmake): one universal pradelix-convert of the release builds for Intel
# (macOS 10.15 and later) and Apple silicon (11.0 and later) that 55-macos-cross.sh made, with
# the manual page that the package step (60-package.sh) made, a read-me and the licence. Built
# once more from the source release, elsewhere, later, under another umask, locale and time zone,
# it must be the same bytes (.ci/lib/reproducible.sh).
# Apple silicon starts no arm64 program without a valid code signature: the linker signs each
# slice ad hoc, and tests/tools/macho_signature.py checks, as macOS would, that every page of the
# packed arm64 slice still matches its hash (a copy changed after the link must fail it).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install macos-cross reproducible
bash tools/macos-cross.sh
source .ci/lib/reproducible.sh
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"; reproducible_cleanup' EXIT

manual=build/package/packaging/man/pradelix-convert.1
[ -f "$manual" ] || { echo "no $manual: run 60-package.sh first" >&2; exit 1; }
for arch in x86_64 arm64; do
    [ -f "build/macos-cross-$arch/cli/pradelix-convert" ] ||
        { echo "no build/macos-cross-$arch/cli/pradelix-convert: run 55-macos-cross.sh first" >&2; exit 1; }
done
# pack BUILD_ROOT MANUAL: the tarball of the two builds under BUILD_ROOT, in BUILD_ROOT/macos-package.
pack() {
    cmake -DCONFIG="$1/macos-cross-arm64/CPackConfig.cmake" \
        -DX86_64="$1/macos-cross-x86_64/cli/pradelix-convert" \
        -DARM64="$1/macos-cross-arm64/cli/pradelix-convert" \
        -DMANUAL="$2" -DOUTPUT_DIR="$1/macos-package" -P packaging/macos/tarball.cmake
}
rm -rf build/macos-package
first_build pack "$PWD/build" "$PWD/$manual"
tarball="$(ls build/macos-package/*.tar.gz)"
name="$(basename "$tarball" .tar.gz)"

# The second build: only the converter of each preset, then the same packing.
tree="$(second_tree)"
for preset in macos-cross-x86_64 macos-cross-arm64; do
    start=$SECONDS
    second_build "$tree" sh -c "cmake --preset $preset && cmake --build --preset $preset --target pradelix-convert" \
        >"$unpacked/$preset.log" 2>&1 ||
        { tail -n 60 "$unpacked/$preset.log"; echo "$preset failed in $tree" >&2; exit 1; }
    echo "$preset, from the source release: built in $((SECONDS - start)) s"
done
# The manual page is the package step's (whose second build checks it, inside the .deb).
second_build "$tree" pack "$tree/build" "$PWD/$manual"
same_bytes "$tarball" "$tree/$tarball"

# What a user unpacks: both architectures, the arm64 one signed with every hash matching.
tar -xzf "$tarball" -C "$unpacked"
program="$unpacked/$name/pradelix-convert"
archs="$(llvm-lipo-14 -archs "$program" | xargs)"
[ "$archs" = "x86_64 arm64" ] || { echo "$program holds \"$archs\"" >&2; exit 1; }
# Intel Macs start a program without a signature, and the linker signs none for them.
python3 tests/tools/macho_signature.py "$program" arm64
MANWIDTH=80 man -l "$unpacked/$name/pradelix-convert.1" 2>/dev/null | grep -q -- '--movie' ||
    { echo "the packed manual page does not read" >&2; exit 1; }
[ "$(stat -c %a "$program")" = 755 ] || { echo "$program has mode $(stat -c %a "$program")" >&2; exit 1; }

# The check bites: one byte changed in the arm64 slice after the link, and macOS would refuse
# the program. (llvm-strip signs what it strips anew, ad hoc, so a stripped copy still passes.)
llvm-lipo-14 -thin arm64 "$program" -output "$unpacked/changed"
printf 'X' | dd of="$unpacked/changed" bs=1 seek=20000 conv=notrunc status=none
if python3 tests/tools/macho_signature.py "$unpacked/changed" arm64 2>/dev/null; then
    echo "the signature check passed an arm64 program changed after it was signed" >&2
    exit 1
fi
echo "an arm64 slice changed after the link fails the signature check, as macOS would refuse it"
tar -tvzf "$tarball"

#!/usr/bin/env bash
# What a Windows user downloads, made and tried as that user would: the windows-package presets
# build a release of both programs with the static Qt and pack a ZIP and an installer (MSI),
# signed with a throwaway certificate made for this run; every signature is verified. Then, in
# a fresh Wine prefix: the silent install for the current user, the installed converter and the
# installed window (by keyboard, as in the smoke run), the Start-menu shortcut and the uninstall
# entry; the same version installed again, then a newer one over it; the silent uninstall, after
# which nothing of the program is left. The ZIP, unpacked, runs both programs. Both packages,
# built once more from the source release, elsewhere, later, under another umask, locale and time
# zone, must be the same bytes (.ci/lib/reproducible.sh).
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install windows windows-smoke windows-package reproducible
bash tools/qt-mingw.sh
source .ci/lib/reproducible.sh

build="$PWD/build/windows-package"
work="$(mktemp -d)"
source .ci/lib/wine-display.sh
source .ci/lib/windows-smoke.sh
trap 'wine_display_stop; rm -rf "$work"; reproducible_cleanup' EXIT

# A code-signing certificate for this run only, made here and kept nowhere; its password is
# random and reaches the build through the environment alone.
keys="$work/keys"
mkdir -m 700 "$keys"
openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=Pradelix throwaway signer" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$keys/key.pem" -out "$keys/cert.pem" 2>/dev/null
PRADELIX_SIGN_PASSWORD="$(openssl rand -hex 24)"
export PRADELIX_SIGN_PASSWORD
openssl pkcs12 -export -inkey "$keys/key.pem" -in "$keys/cert.pem" -out "$keys/signer.p12" \
    -passout env:PRADELIX_SIGN_PASSWORD
export PRADELIX_SIGN_PKCS12="$keys/signer.p12"

rm -rf "$build/_CPack_Packages" "$build"/pradelix-*
first_build cmake --workflow --preset windows-package >"$work/package.log" 2>&1 ||
    { tail -n 60 "$work/package.log"; echo "the windows-package workflow failed" >&2; exit 1; }
version="$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")"
zip="$build/pradelix-$version-win64.zip"
msi="$build/pradelix-$version-win64.msi"
for package in "$zip" "$msi"; do
    [ -f "$package" ] || { echo "the workflow made no $package" >&2; ls "$build" >&2; exit 1; }
done

# Both packages once more from the source release, signed with the same certificate: the same
# bytes, signatures included, since each signature is dated with the source's time.
tree="$(second_tree)"
second_build "$tree" cmake --workflow --preset windows-package >"$work/second.log" 2>&1 ||
    { tail -n 60 "$work/second.log"; echo "the windows-package workflow failed in $tree" >&2; exit 1; }
unset PRADELIX_SIGN_PKCS12 PRADELIX_SIGN_PASSWORD
for package in "$zip" "$msi"; do
    same_bytes "$package" "$tree/build/windows-package/$(basename "$package")"
done

# The ZIP: one folder with both programs, the read-me, Pradelix's licence and the others'.
unzip -q "$zip" -d "$work/zip"
unpacked="$work/zip/pradelix-$version-win64"
for file in pradelix.exe pradelix-convert.exe README.txt LICENSE.txt licenses/THIRD-PARTY.txt \
    licenses/LGPL-3.txt licenses/GPL-3.txt; do
    [ -f "$unpacked/$file" ] || { echo "the ZIP has no $file" >&2; exit 1; }
done

# Every program and the installer carry a valid signature of the throwaway certificate; a copy
# whose signature is removed must fail the same check.
verify() { osslsigncode verify -CAfile "$keys/cert.pem" -in "$1" >"$work/verify.log" 2>&1; }
msiextract -C "$work/msi" "$msi" >/dev/null
for file in "$msi" "$unpacked/pradelix.exe" "$unpacked/pradelix-convert.exe" \
    "$(find "$work/msi" -name pradelix.exe)" "$(find "$work/msi" -name pradelix-convert.exe)"; do
    verify "$file" || { cat "$work/verify.log"; echo "$file: no valid signature" >&2; exit 1; }
done
osslsigncode remove-signature -in "$unpacked/pradelix-convert.exe" -out "$work/unsigned.exe" >/dev/null
if verify "$work/unsigned.exe"; then
    echo "a program without its signature passed the signature check" >&2
    exit 1
fi
echo "signed and verified: the installer and both programs in each package"

# A newer version of the same files, as the next release would be.
IFS=. read -r major minor patch <<<"$version"
newer="$major.$minor.$((patch + 1))"
newer_msi="$work/pradelix-$newer-win64.msi"
cmake -DCONFIG="$build/CPackConfig.cmake" -DSTAGE="$build/_CPack_Packages/win64/External/pradelix-$version-win64" \
    -DVERSION="$newer" -DOUTPUT="$newer_msi" -P packaging/windows/msi.cmake >/dev/null

wine_display_start
msiexec() { wine msiexec "$@" </dev/null >/dev/null 2>&1; }
# converts EXE WHICH: the converter EXE turns a template into the expected bytes.
converts() {
    printf 'QuibrelBoardMovie.mov\nfile:///Users/Documents/QuibrelBoard.mov\n' >"$work/board.xml"
    wine "$1" --host windows --movie 'C:\Clips\cut 1.mov' "$(to_windows "$work/board.xml")" </dev/null
    [ "$(cat "$work/board.xml"; echo .)" = $'cut 1.mov\r\nfile://localhost/C%3A/Clips/cut%201.mov\r\n.' ] ||
        { echo "$2 wrote: $(cat -A "$work/board.xml")" >&2; exit 1; }
}
# What the current user's registry and the machine's say of the program: one "name|version|
# publisher" line per uninstall entry named Pradelix.
entries() {
    local hive
    for hive in HKCU HKLM; do
        wine reg query "$hive\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall" /s 2>/dev/null |
            tr -d '\r' | awk '
                /^HKEY/ { if (name == "Pradelix") print name "|" version "|" publisher; name = version = publisher = "" }
                $1 == "DisplayName" { name = substr($0, index($0, $3)) }
                $1 == "DisplayVersion" { version = $3 }
                $1 == "Publisher" { publisher = substr($0, index($0, $3)) }
                END { if (name == "Pradelix") print name "|" version "|" publisher }'
    done
}
installed_files() { find "$WINEPREFIX/drive_c" -iname 'pradelix*' -not -path '*/windows/*' | sort; }
check_installed() {
    local want="$1" found
    found="$(entries)"
    [ "$found" = "Pradelix|$want|Pradelix developers" ] ||
        { echo "uninstall entries after installing $want: [$found]" >&2; exit 1; }
    [ -n "$(find "$WINEPREFIX/drive_c" -path '*Start Menu/Programs/Pradelix.lnk')" ] ||
        { echo "no Start-menu shortcut after installing $want" >&2; exit 1; }
}

before="$(installed_files)"
msiexec /i "$(winepath -w "$msi")" /qn || { echo "the silent install failed" >&2; exit 1; }
home="$(find "$WINEPREFIX/drive_c" -name pradelix-convert.exe -not -path '*/windows/*' -printf '%h\n')"
[ "$(echo "$home" | wc -l)" -eq 1 ] && [ -n "$home" ] || { echo "installed in: [$home]" >&2; exit 1; }
echo "installed in $home"
check_installed "$version"

# The installed converter and window.
converts "$home/pradelix-convert.exe" "the installed converter"
smoke_start "$home/pradelix.exe" "$build/smoke"

# The same version again, then the newer one in its place.
msiexec /i "$(winepath -w "$msi")" /qn || { echo "installing the same version again failed" >&2; exit 1; }
check_installed "$version"
msiexec /i "$(winepath -w "$newer_msi")" /qn || { echo "installing $newer over $version failed" >&2; exit 1; }
check_installed "$newer"
[ -f "$home/pradelix-convert.exe" ] || { echo "$newer is not where $version was" >&2; exit 1; }
echo "installed $version again, then $newer over it"

# The silent uninstall leaves nothing of the program: no file, no shortcut, no entry, no key.
msiexec /x "$(winepath -w "$newer_msi")" /qn || { echo "the silent uninstall failed" >&2; exit 1; }
left="$(comm -13 <(echo "$before") <(installed_files))"
[ -z "$left" ] || { echo "left after the uninstall: $left" >&2; exit 1; }
[ ! -e "$home" ] || { echo "left after the uninstall: $home" >&2; exit 1; }
[ -z "$(entries)" ] || { echo "left after the uninstall: $(entries)" >&2; exit 1; }
if wine reg query 'HKCU\Software\Pradelix' >/dev/null 2>&1; then
    echo "left after the uninstall: HKCU\\Software\\Pradelix" >&2
    exit 1
fi
echo "uninstalled: no file, shortcut, entry or key is left"

# The ZIP's programs where they were unpacked.
converts "$unpacked/pradelix-convert.exe" "the ZIP's converter"
smoke_cancel "$unpacked/pradelix.exe"
echo "the ZIP's programs run where they were unpacked"
ls -l "$zip" "$msi"

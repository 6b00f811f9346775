#!/usr/bin/env bash
# The Debian package: a release build packed by CPack under umask 077, whose files and folders
# must all have the usual modes; built once more from the source release, elsewhere, later, under
# another umask, locale and time zone, it must be the same bytes (.ci/lib/reproducible.sh), and
# two builds that leave the time they were compiled in must fail that check. The package is then
# unpacked into a temporary root and run from there. The window is
# started on the offscreen platform and asked to quit the way a desktop session asks at logout,
# with SIGTERM, and must end with 0; pradelix-convert converts a template; and on an X server
# (Xvfb) with the CJK font the package recommends, Start shows the Linux notice, whose picture is
# kept as build/package/linux-notice.png.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install package reproducible
source .ci/lib/reproducible.sh
root="$(mktemp -d)"
trap 'rm -rf "$root"; reproducible_cleanup' EXIT

# The "package" presets: a release build without tests, packed by CPack as a .deb, under the
# strictest umask (first_build): what the package holds must not depend on it.
build=build/package
rm -f "$build"/*.deb
first_build cmake --workflow --preset package
deb="$(ls "$build"/*.deb)"
if dpkg-deb -c "$deb" | awk '$1 !~ /^(drwxr-xr-x|-rw-r--r--|-rwxr-xr-x)$/' | grep .; then
    echo "the package holds the above with modes that a umask of 077 left" >&2
    exit 1
fi

tree="$(second_tree)"
second_build "$tree" cmake --workflow --preset package >"$root/second.log" 2>&1 ||
    { tail -n 60 "$root/second.log"; echo "the package preset failed in $tree" >&2; exit 1; }
same_bytes "$deb" "$tree/$deb"

# The check bites: a package whose programs keep the time they were compiled (__DATE__ and
# __TIME__ in every object), made twice, differs, and the check says where. Only the converter,
# to keep it short.
stand_in() { # BUILD_DIR
    cmake -S . -B "$1" --preset package -DPRADELIX_GUI=OFF \
        -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -include $root/date-left-in.h" >"$1.log" 2>&1 &&
        cmake --build "$1" >>"$1.log" 2>&1 && (cd "$1" && cpack) >>"$1.log" 2>&1 ||
        { tail -n 60 "$1.log"; echo "the stand-in package did not build" >&2; exit 1; }
}
printf '%s\n' '// What a careless build leaves in: the time each object was compiled.' \
    '[[gnu::used]] static const char date_left_in[] = __DATE__ " " __TIME__;' >"$root/date-left-in.h"
(unset SOURCE_DATE_EPOCH && first_build stand_in "$root/stand-in-first")
sleep 1
(unset SOURCE_DATE_EPOCH && second_build "$tree" stand_in "$root/stand-in-second")
if same_bytes "$root/stand-in-first/$(basename "$deb")" "$root/stand-in-second/$(basename "$deb")" \
    2>"$root/stand-in.txt"; then
    echo "the check passed two packages whose programs hold the time they were compiled" >&2
    exit 1
fi
# diffoscope's lines for the strings __DATE__ " " __TIME__ left, such as "-Dec 17 2026 23:47:07".
grep -m 4 -E '[-+][A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2}$' "$root/stand-in.txt" ||
    { cat "$root/stand-in.txt"; echo "diffoscope did not show the time left in" >&2; exit 1; }
echo "the check fails two packages that hold the time they were compiled, and shows it (above)"
dpkg-deb --field "$deb"
dpkg -x "$deb" "$root"
for file in usr/bin/pradelix usr/bin/pradelix-convert usr/share/applications/pradelix.desktop \
    usr/share/icons/hicolor/256x256/apps/pradelix.png usr/share/man/man1/pradelix.1.gz \
    usr/share/man/man1/pradelix-convert.1.gz usr/share/doc/pradelix/copyright \
    usr/share/doc/pradelix/changelog.gz usr/share/bash-completion/completions/pradelix-convert \
    usr/share/zsh/vendor-completions/_pradelix-convert; do
    [ -f "$root/$file" ] || { echo "missing from the package: $file" >&2; exit 1; }
done
dpkg-deb --field "$deb" Depends | grep -q libqt6widgets6 ||
    { echo "the package does not depend on Qt's widgets" >&2; exit 1; }
recommends="$(dpkg-deb --field "$deb" Recommends)"
[ "$recommends" = "fonts-noto-cjk | fonts-ipafont-gothic" ] ||
    { echo "the package recommends \"$recommends\", not a CJK font" >&2; exit 1; }

# Debian's rules: lintian with its informational and pedantic tags too, each override in the
# package with its reason; the desktop entry; the manual pages as man shows them (the converter's
# from its own --help and --version); the zsh completion as zsh reads it.
lintian --fail-on error,warning,info,pedantic --info --pedantic --tag-display-limit 0 "$deb" |
    tee "$build/lintian.txt"
if grep -E '^[EWIP]: ' "$build/lintian.txt"; then
    echo "lintian has the above to say about $deb" >&2
    exit 1
fi
desktop-file-validate "$root/usr/share/applications/pradelix.desktop"
for page in pradelix pradelix-convert; do
    text="$(MANWIDTH=80 man -l "$root/usr/share/man/man1/$page.1.gz" 2>&1)"
    grep -q "^NAME" <<<"$text" || { echo "$page(1) does not read as a manual page" >&2; exit 1; }
done
man -l "$root/usr/share/man/man1/pradelix-convert.1.gz" 2>/dev/null | grep -q -- '--dry-run' ||
    { echo "pradelix-convert(1) does not list --dry-run" >&2; exit 1; }
zsh -n "$root/usr/share/zsh/vendor-completions/_pradelix-convert"
echo "lintian, desktop-file-validate, the manual pages and the zsh completion: clean"

# pradelix-convert from the package: a template for Windows, prepared here.
printf 'QuibrelBoardMovie.mov\nfile:///Users/Documents/QuibrelBoard.mov\n' >"$root/board.xml"
"$root/usr/bin/pradelix-convert" --host windows --movie 'C:\Clips\cut 1.mov' "$root/board.xml"
expected=$'cut 1.mov\r\nfile://localhost/C%3A/Clips/cut%201.mov\r'
[ "$(cat "$root/board.xml")" = "$expected" ] ||
    { echo "the packaged pradelix-convert wrote: $(cat -A "$root/board.xml")" >&2; exit 1; }
echo "the packaged pradelix-convert converted a template"

mkdir -m 700 "$root/runtime"
export LC_ALL=C.UTF-8 XDG_RUNTIME_DIR="$root/runtime"
source .ci/lib/desktop.sh
QT_QPA_PLATFORM=offscreen "$root/usr/bin/pradelix" &
program=$!
sleep 2
if ! kill -0 "$program" 2>/dev/null; then
    status=0
    wait "$program" || status=$?
    echo "the packaged program ended by itself within 2 s (status $status)" >&2
    exit 1
fi
kill -TERM "$program"
expect_status_zero "$program" "the packaged program"
echo "the packaged program opened and closed with status 0"

# The Linux notice on an X server, as a user without a CJK font would see empty boxes.
fc-list :lang=ja family | grep -q . || { echo "no font for Japanese is installed" >&2; exit 1; }
trap 'xvfb_stop; rm -rf "$root"; reproducible_cleanup' EXIT
xvfb_start 800x600x24
# The program's windows, titled "Pradelix": the main window, then the notice too.
windows() { xdotool search --onlyvisible --name '^Pradelix$' 2>/dev/null || true; }
wait_for_windows() {
    for _ in $(seq 100); do
        [ "$(windows | wc -l)" -ge "$1" ] && return
        sleep 0.1
    done
    echo "no $1 window(s) of the packaged program on $DISPLAY" >&2
    exit 1
}
QT_QPA_PLATFORM=xcb "$root/usr/bin/pradelix" >/dev/null &
program=$!
wait_for_windows 1
main="$(windows | head -n 1)"
# Focus starts in the movie entry; Start is four steps further.
xdotool windowfocus --sync "$main" key Tab Tab Tab Tab space
wait_for_windows 2
notice="$(windows | grep -v -x "$main" | head -n 1)"
sleep 0.5 # the first paint
import -window "$notice" "$build/linux-notice.png"
xdotool windowfocus --sync "$notice" key Return
expect_status_zero "$program" "the packaged program, after the notice,"
echo "the Linux notice with $(fc-match -f '%{family[0]}' ':lang=ja'): $build/linux-notice.png"

#!/usr/bin/env bash
# pradelix.exe from the Windows build (40-windows.sh) run under Wine on a private X server, as a
# person would use it, by keyboard: both files chosen in the program's own file dialog (Qt's
# default, the native Windows dialog), Start converts the template with the Windows rule and the
# program ends with 0; a second run ends with 0 on Cancel. Pictures of the window and of the file
# dialog are kept in build/windows/smoke/.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install windows-smoke

program="$PWD/build/windows/pradelix.exe"
[ -f "$program" ] || { echo "no $program: run 40-windows.sh first" >&2; exit 1; }
out="$PWD/build/windows/smoke"
rm -rf "$out"
mkdir -p "$out"

source .ci/lib/wine-display.sh
work="$(mktemp -d)"
trap 'wine_display_stop; rm -rf "$work"' EXIT
wine_display_start

fail() {
    echo "smoke run: $*" >&2
    xwd -root -silent | convert xwd:- "$out/failure.png" 2>/dev/null || true
    exit 1
}
shot() { xwd -root -silent | convert xwd:- "$out/$1.png"; }
# The first visible window whose title is exactly $1, waited for up to 30 s.
wait_window() {
    local id
    for _ in $(seq 300); do
        id="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true)"
        [ -n "$id" ] && { echo "$id"; return; }
        sleep 0.1
    done
    return 1
}
# Waits up to 60 s for the program to end and checks that it ended with 0.
wait_program() {
    expect_status_zero "$1" "pradelix.exe $2" || fail "see above"
}
visible() { xdotool search --onlyvisible --name '' 2>/dev/null | sort || true; }
# Chooses a file in the open-file dialog that the focused Open button brings up. Wine names the
# dialog's window nothing, so it is the window that appears; its file name field has the focus
# and takes a full path.
choose_in_dialog() {
    local window="$1" path="$2" picture="${3:-}" before dialog=""
    before="$(visible)"
    xdotool windowfocus --sync "$window" key space
    for _ in $(seq 300); do
        dialog="$(comm -13 <(echo "$before") <(visible) | head -n 1)"
        [ -n "$dialog" ] && break
        sleep 0.1
    done
    [ -n "$dialog" ] || fail "no file dialog appeared"
    sleep 2 # the dialog's first paint and its folder listing
    [ -z "$picture" ] || shot "$picture"
    xdotool type --delay 20 "$path"
    xdotool key Return
    for _ in $(seq 300); do
        visible | grep -q -x "$dialog" || return 0
        sleep 0.1
    done
    fail "the file dialog did not close after $path"
}

# The movie and a template whose placeholders the Windows rule replaces; drive Z: is /.
movie="$work/cut 1.mov"
document="$work/board.xml"
: >"$movie"
printf 'QuibrelBoardMovie.mov\nfile:///Users/Documents/QuibrelBoard.mov\n' >"$document"
to_windows() { echo "Z:${1//\//\\}"; }
encoded="Z%3A${work// /%20}/cut%201.mov"

# Run 1: both files through the dialog, then Start.
timeout 60 wine "$program" >"$out/start.stdout" 2>"$out/start.stderr" &
run=$!
main="$(wait_window Pradelix)" || fail "no window titled Pradelix"
sleep 1
shot window
# Focus starts in the movie entry: Tab Tab reaches the movie's Open, then its own Open button
# is left focused by each dialog; one Tab further is the template's, then Start.
xdotool windowfocus --sync "$main" key Tab Tab
choose_in_dialog "$main" "$(to_windows "$movie")" file-dialog
xdotool windowfocus --sync "$main" key Tab
choose_in_dialog "$main" "$(to_windows "$document")"
sleep 1
shot window-filled
xdotool windowfocus --sync "$main" key Tab space
wait_program "$run" "after Start"
expected=$'cut 1.mov\r\nfile://localhost/'"$encoded"$'\r\n'
actual="$(cat "$document"; echo .)"
[ "${actual%.}" = "$expected" ] || fail "the template after Start: $(cat -A "$document")"
echo "Start converted the template: $(head -c 200 "$document" | cat -A | tr '\n' ' ')"

# Run 2: Cancel, four Tabs past the movie's Open button.
timeout 60 wine "$program" >/dev/null 2>&1 &
run=$!
main="$(wait_window Pradelix)" || fail "no window titled Pradelix on the second run"
xdotool windowfocus --sync "$main" key Tab Tab Tab Tab Tab space
wait_program "$run" "after Cancel"
echo "Cancel ended the program with status 0"
echo "pictures: $(cd "$out" && ls ./*.png | tr '\n' ' ')"

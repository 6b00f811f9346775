# Sourced by the Windows steps that use pradelix.exe as a person would, by keyboard, on the
# display and in the Wine prefix of wine-display.sh (started by the caller):
#   smoke_start PROGRAM OUT   both files chosen in the program's own file dialog (Qt's default,
#                             the native Windows dialog), Start converts the template with the
#                             Windows rule and the program ends with 0; pictures of the window
#                             and of the dialog are kept in the folder OUT
#   smoke_stop PROGRAM OUT    Start on a template large enough to take a while: the progress
#                             bar and Stop show, a picture of them is kept in OUT, Stop leaves
#                             the template as it was and the window open, and Cancel then ends
#                             the program with 0
#   smoke_cancel PROGRAM      the program opened and Cancel pressed: it ends with 0

smoke_out="" # where pictures go: OUT of smoke_start

fail() {
    echo "smoke run: $*" >&2
    [ -z "$smoke_out" ] || xwd -root -silent | convert xwd:- "$smoke_out/failure.png" 2>/dev/null || true
    exit 1
}
shot() { [ -z "$smoke_out" ] || xwd -root -silent | convert xwd:- "$smoke_out/$1.png"; }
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
# A path of this machine as Wine's drive Z: names it.
to_windows() { echo "Z:${1//\//\\}"; }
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

smoke_start() {
    local program="$1" work run main movie document encoded expected actual
    smoke_out="$2"
    mkdir -p "$smoke_out"
    work="$(mktemp -d)"
    # The movie and a template whose placeholders the Windows rule replaces; drive Z: is /.
    movie="$work/cut 1.mov"
    document="$work/board.xml"
    : >"$movie"
    printf 'QuibrelBoardMovie.mov\nfile:///Users/Documents/QuibrelBoard.mov\n' >"$document"
    encoded="Z%3A${work// /%20}/cut%201.mov"

    timeout 60 wine "$program" >"$smoke_out/start.stdout" 2>"$smoke_out/start.stderr" &
    run=$!
    main="$(wait_window Pradelix)" || fail "no window titled Pradelix"
    sleep 1
    shot window
    # Focus starts in the movie entry: Tab Tab reaches the movie's Open, then its own Open
    # button is left focused by each dialog; one Tab further is the template's, then Start.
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
    rm -rf "$work"
}

smoke_stop() {
    local program="$1" work run main movie document before after
    smoke_out="$2"
    mkdir -p "$smoke_out"
    work="$(mktemp -d)"
    movie="$work/cut.mov"
    document="$work/board.xml"
    : >"$movie"
    # About 800 MB, which Wine takes several seconds to convert.
    { yes '<clip><name>QuibrelBoardMovie.mov</name></clip>' || true; } | head -c 800000000 >"$document"
    before="$(stat -c '%i %s %Y' "$document") $(md5sum <"$document")"

    timeout 120 wine "$program" >/dev/null 2>"$smoke_out/stop.stderr" &
    run=$!
    main="$(wait_window Pradelix)" || fail "no window titled Pradelix"
    sleep 1
    xdotool windowfocus --sync "$main" key Tab Tab
    choose_in_dialog "$main" "$(to_windows "$movie")"
    xdotool windowfocus --sync "$main" key Tab
    choose_in_dialog "$main" "$(to_windows "$document")"
    # Start; the progress bar and Stop, which takes the focus from Start, show after half a second.
    xdotool windowfocus --sync "$main" key Tab space
    sleep 1.5
    kill -0 "$run" 2>/dev/null || fail "the conversion ended before Stop could be pressed"
    shot window-converting
    xdotool windowfocus --sync "$main" key space
    sleep 2
    kill -0 "$run" 2>/dev/null || fail "the program ended on Stop"
    shot window-stopped
    after="$(stat -c '%i %s %Y' "$document") $(md5sum <"$document")"
    [ "$after" = "$before" ] || fail "Stop changed the template: $before, now $after"
    [ "$(ls -A "$work" | sort | tr '
' ' ')" = "board.xml cut.mov " ] ||
        fail "Stop left beside the template: $(ls -A "$work" | tr '
' ' ')"
    # Start has the focus again; Cancel is the next.
    xdotool windowfocus --sync "$main" key Tab space
    wait_program "$run" "after Stop and Cancel"
    echo "Stop left the template as it was and the window open; Cancel then ended the program"
    rm -rf "$work"
}

smoke_cancel() {
    local program="$1" run main
    timeout 60 wine "$program" >/dev/null 2>&1 &
    run=$!
    main="$(wait_window Pradelix)" || fail "no window titled Pradelix"
    # Cancel is five Tabs from the movie entry.
    xdotool windowfocus --sync "$main" key Tab Tab Tab Tab Tab space
    wait_program "$run" "after Cancel"
    echo "Cancel ended the program with status 0"
}

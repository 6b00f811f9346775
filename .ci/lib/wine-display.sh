# Sourced by the Windows steps: a private Wine prefix and a private X display for the programs
# they run. Wine makes files with non-ASCII names only under a UTF-8 locale; the programs need
# neither Wine's .NET nor its HTML engine, so Wine is told not to look for them.
#   wine_display_start   makes the prefix, starts Xvfb, the Wine server and the prefix's first boot
#   wine_display_stop    ends them and removes the prefix (for the caller's EXIT trap)

source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"
export LC_ALL=C.UTF-8 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

wine_display_start() {
    WINEPREFIX="$(mktemp -d)"
    export WINEPREFIX
    xvfb_start
    # Started here, away from the callers' output pipes: a wineserver that inherits them keeps a
    # reader such as ctest waiting after the last program has ended.
    setsid wineserver -p </dev/null >/dev/null 2>&1
    setsid wineboot -i </dev/null >/dev/null 2>&1
    # Wine's own fonts (package fonts-wine), Tahoma among them, into the prefix's font folder,
    # where programs find them as on Windows. Without them the dialog font falls back to a
    # DejaVu font that Wine's GDI draws so faintly that the entries' text does not show.
    # A machine without that package may still have the folder, empty.
    local fonts ttf
    fonts="$(find "$WINEPREFIX/drive_c/windows" -maxdepth 1 -iname fonts | head -n 1)"
    ttf="$(find /usr/share/wine/fonts -maxdepth 1 -name '*.ttf' 2>/dev/null | head -n 1)"
    if [ -n "$fonts" ] && [ -n "$ttf" ]; then
        cp /usr/share/wine/fonts/*.ttf "$fonts/"
    fi
}

wine_display_stop() {
    wineserver -k >/dev/null 2>&1 || true
    xvfb_stop
    [ -z "${WINEPREFIX:-}" ] || rm -rf "$WINEPREFIX"
}

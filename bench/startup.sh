#!/usr/bin/env bash
# Start-up time and footprint of the window, beside the same window in Tk/ttk run by wish.
# Each round starts every contender once, in alternating order; prints the median time from
# process start to first paint and the median resident memory once the window is shown. The
# last row is the installed program itself, measured from outside (resident memory after 1 s).
#
#   bench/startup.sh            # 15 rounds
#   RUNS=5 bench/startup.sh
#
# Needs a release build (cmake --workflow --preset release), Xvfb (package xvfb) and wish
# (package tk).
set -euo pipefail

cd "$(dirname "$0")/.."
build=${BUILD:-build/release}
probe=$build/bench/startup_probe
program=$build/app/pradelix
runs=${RUNS:-15}
[ -x "$probe" ] || { echo "no $probe: run 'cmake --workflow --preset release' first" >&2; exit 1; }
command -v Xvfb >/dev/null || { echo "needs Xvfb (apt-get install xvfb)" >&2; exit 1; }
command -v wish >/dev/null || { echo "needs wish (apt-get install tk)" >&2; exit 1; }

work=$(mktemp -d)
export XDG_RUNTIME_DIR=$work
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done

# Each contender prints "first-paint-ms=T rss-kib=R"; keep "T R".
qt_offscreen() { QT_QPA_PLATFORM=offscreen "$probe" "$(date +%s%N)" 2>/dev/null; }
qt_xvfb() { DISPLAY=$display QT_QPA_PLATFORM=xcb "$probe" "$(date +%s%N)" 2>/dev/null; }
tk_xvfb() { DISPLAY=$display wish bench/startup_window.tcl "$(date +%s%N)"; }
product_xvfb() {
    DISPLAY=$display QT_QPA_PLATFORM=xcb "$program" >/dev/null 2>&1 &
    local pid=$!
    sleep 1
    echo "first-paint-ms=nan rss-kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")"
    kill "$pid"; wait "$pid" 2>/dev/null || true
}

contenders=(qt_offscreen qt_xvfb tk_xvfb product_xvfb)
for ((round = 0; round < runs; ++round)); do
    order=("${contenders[@]}")
    ((round % 2)) && order=(product_xvfb tk_xvfb qt_xvfb qt_offscreen)
    for c in "${order[@]}"; do
        "$c" | sed -E 's/first-paint-ms=([^ ]+) rss-kib=([0-9]+)/\1 \2/' >>"$work/$c"
    done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
printf '| window | platform | first paint ms (median of %d) | resident MiB once shown |\n' "$runs"
printf '|---|---|---|---|\n'
row() {
    local t r
    t=$(cut -d' ' -f1 "$work/$1" | median); r=$(cut -d' ' -f2 "$work/$1" | median)
    awk -v a="$2" -v b="$3" -v t="$t" -v r="$r" \
        'BEGIN { printf "| %s | %s | %s | %.1f |\n", a, b, (t == "nan" ? "-" : sprintf("%.0f", t)), r / 1024 }'
}
row qt_offscreen "Pradelix (Qt 6 Widgets)" offscreen
row qt_xvfb "Pradelix (Qt 6 Widgets)" "Xvfb"
row tk_xvfb "Tk/ttk (wish)" "Xvfb"
row product_xvfb "pradelix itself" "Xvfb"

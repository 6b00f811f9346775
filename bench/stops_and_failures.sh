#!/usr/bin/env bash
# How a run of pradelix-convert over COUNT templates ends when it is stopped, and what templates
# that all fail cost:
# - a stop one second in: SIGINT to a run over COUNT fresh templates, the time from the signal to
#   the program's end, and what was left beside the templates (nothing is the promise);
# - COUNT templates that all fail (converted already) against --dry-run over the same list,
#   median of ROUNDS runs each, as a ratio: a failure must cost about what looking at it costs,
#   however many came before it.
#
# - with GROUP_DIR, a folder on a disk whose files are flushed one by one (ext4 without a journal,
#   exFAT or FAT through FUSE): a group of 1,024 templates there, SIGINT once every new file is
#   staged (named beside its template), and the time until the program ended. BEFORE names
#   another build measured the same way beside it.
#
#   bench/stops_and_failures.sh                     # 40,000 templates, 3 rounds
#   COUNT=10000 BUILD=build/dev bench/stops_and_failures.sh
#   GROUP_DIR=/mnt/usb/bench BEFORE=/tmp/old/pradelix-convert bench/stops_and_failures.sh
#
# Needs a build of pradelix-convert (cmake --workflow --preset release). The templates go to a
# temporary folder under ${TMPDIR:-/var/tmp}.
set -euo pipefail

cd "$(dirname "$0")/.."
tool=${BUILD:-build/release}/cli/pradelix-convert
count=${COUNT:-40000}
rounds=${ROUNDS:-3}
[ -x "$tool" ] || { echo "no $tool: run 'cmake --workflow --preset release' first" >&2; exit 1; }
tool=$(realpath "$tool")
before=${BEFORE:-}
[ -z "$before" ] || before=$(realpath "$before")

work=$(mktemp -d "${TMPDIR:-/var/tmp}/pradelix-stops.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

# fill FOLDER TEXT: COUNT templates holding TEXT in FOLDER, listed in FOLDER.list.
fill() {
    rm -rf "$1" && mkdir "$1"
    local i
    for ((i = 0; i < count; i++)); do
        printf '%s\n' "$2" >"$1/t$i.xml"
        printf '%s\n' "$1/t$i.xml"
    done >"$1.list"
}

seconds() { date +%s.%N; }

fill fresh '<name>QuibrelBoardMovie.mov</name>'
"$tool" --host macos --movie /m/cut.mov --files-from fresh.list >/dev/null 2>stop.err &
pid=$!
sleep 1
signalled=$(seconds)
kill -INT "$pid" 2>/dev/null || true
status=0
wait "$pid" || status=$?
ended=$(seconds)
left=$(($(find fresh -mindepth 1 | wc -l) - count))
echo "stop one second into $count templates: ended $(echo "$ended - $signalled" | bc) s after" \
    "the signal, status $status, $left files left beside the templates"
cat stop.err

fill done '<name>cut.mov</name>'
median() { sort -n | sed -n "$(((rounds + 1) / 2))p"; }
timed() {
    local start
    start=$(seconds)
    "$tool" --host macos --movie /m/cut.mov "$@" --files-from done.list >/dev/null 2>&1 || true
    echo "$(seconds) - $start" | bc
}
runs=() dries=()
for ((r = 0; r < rounds; r++)); do
    runs+=("$(timed)")
    dries+=("$(timed --dry-run)")
done
run=$(printf '%s\n' "${runs[@]}" | median)
dry=$(printf '%s\n' "${dries[@]}" | median)
echo "$count templates that all fail: $run s; --dry-run over them: $dry s;" \
    "ratio $(echo "scale=2; $run / $dry" | bc)"

[ -n "${GROUP_DIR:-}" ] || exit 0
# stop_group PROGRAM: a group of 1,024 staged on GROUP_DIR's disk, stopped before its flush ends.
stop_group() {
    local group="$GROUP_DIR/pradelix-stop" i pid started ended status=0
    rm -rf "$group" && mkdir -p "$group"
    for ((i = 0; i < 1024; i++)); do
        printf '%s\n' '<name>QuibrelBoardMovie.mov</name>' >"$group/t$i.xml"
    done
    sync
    "$1" --host macos --movie /m/cut.mov "$group"/*.xml >/dev/null 2>&1 &
    pid=$!
    while [ "$(ls -A "$group" | wc -l)" -lt 2048 ] && kill -0 "$pid" 2>/dev/null; do
        sleep 0.02
    done
    started=$(seconds)
    kill -INT "$pid" 2>/dev/null || true
    wait "$pid" || status=$?
    ended=$(seconds)
    echo "$1: a staged group of 1,024 stopped: ended $(echo "$ended - $started" | bc) s after" \
        "the signal, status $status, $(($(ls -A "$group" | wc -l) - 1024)) files left beside"
    rm -rf "$group"
}
[ -z "$before" ] || stop_group "$before"
stop_group "$tool"

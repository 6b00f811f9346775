#!/usr/bin/env bash
# One run of pradelix-convert over COUNT small templates (docs/examples/board.xml), all in one
# folder and each in a folder of its own, beside `sed -i` doing the same substitutions over the
# same files. A conversion looks in the template's folder for what stopped conversions left; a
# run must do that once per folder, not once per template, or a folder of many templates costs
# the square of their number. Prints the median wall time of ROUNDS alternating rounds and the
# ratios. sed flushes nothing; each conversion flushes its file and its folder.
#
#   bench/many_templates.sh                       # 10,000 templates, 3 rounds
#   COUNT=2000 ROUNDS=5 BUILD=build/dev bench/many_templates.sh
#
# Needs a build of pradelix-convert (cmake --workflow --preset release). The templates go to a
# temporary folder under ${TMPDIR:-/var/tmp}.
set -euo pipefail

cd "$(dirname "$0")/.."
tool=${BUILD:-build/release}/cli/pradelix-convert
count=${COUNT:-10000}
rounds=${ROUNDS:-3}
[ -x "$tool" ] || { echo "no $tool: run 'cmake --workflow --preset release' first" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/pradelix-many.XXXXXX")
trap 'rm -rf "$work"' EXIT
template=docs/examples/board.xml
movie=/Users/me/Clips/cut.mov

# fill LAYOUT: puts COUNT fresh copies of the template in $work/LAYOUT and lists them in
# $work/LAYOUT.list, in one folder ("one") or one folder each ("apart").
fill() {
    rm -rf "${work:?}/$1" && mkdir "$work/$1"
    local i path
    for ((i = 0; i < count; i++)); do
        if [ "$1" = one ]; then
            path="$work/one/board$i.xml"
        else
            mkdir "$work/apart/$i" && path="$work/apart/$i/board.xml"
        fi
        cp "$template" "$path"
        echo "$path"
    done >"$work/$1.list"
    sync
}

# Seconds that the command takes, with the template list as its last arguments.
timed() {
    local list=$1
    shift
    local start end
    start=$(date +%s.%N)
    xargs -s "$max_line" -a "$list" -d '\n' "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

# As long a command line as the system takes, so that xargs makes as few runs as it can.
max_line=$(xargs --show-limits </dev/null 2>&1 | awk -F: '/actually use/ { print $2 + 0 }')

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

declare -A times
for ((round = 0; round < rounds; round++)); do
    for layout in one apart; do
        fill "$layout"
        times[$layout]+="$(timed "$work/$layout.list" "$tool" --host macos --movie "$movie") "
        fill "$layout"
        # What the conversion does to this template: the name, then the location, as URL.
        times[sed-$layout]+="$(timed "$work/$layout.list" sed -i \
            -e 's|QuibrelBoardMovie\.mov|cut.mov|g' \
            -e 's|file:///Users/Documents/QuibrelBoard\.mov|file:///Users/me/Clips/cut.mov|g' \
            --) "
    done
done

# xargs splits the list into as few runs as the system's argument limit allows (one here for
# 10,000 templates): how many it made is printed.
runs=$(xargs -s "$max_line" -a "$work/one.list" -d '\n' sh -c 'echo run' sh | wc -l)
declare -A m
for key in one apart sed-one sed-apart; do
    m[$key]=$(echo "${times[$key]}" | tr ' ' '\n' | grep . | median)
done
printf '%d templates (%d runs of pradelix-convert per layout), median of %d rounds, seconds:\n' \
    "$count" "$runs" "$rounds"
printf '| layout | pradelix-convert | sed -i | pradelix/sed |\n|---|---|---|---|\n'
for layout in one apart; do
    printf '| %s | %.2f | %.2f | %.1f |\n' \
        "$( [ "$layout" = one ] && echo 'one folder' || echo 'a folder each')" \
        "${m[$layout]}" "${m[sed-$layout]}" "$(echo "${m[$layout]} / ${m[sed-$layout]}" | bc -l)"
done
printf 'one folder / a folder each: %.2f\n' "$(echo "${m[one]} / ${m[apart]}" | bc -l)"

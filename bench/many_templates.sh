#!/usr/bin/env bash
# One run of pradelix-convert over COUNT small templates (docs/examples/board.xml), all in one
# folder and each in a folder of its own, beside `sed -i` doing the same substitutions over the
# same files, alone and followed by one `sync` (sed flushes nothing: `sync` once is the power-safe
# way to use it on many files). Prints the median wall time of ROUNDS alternating rounds, the
# ratios, and how many flushes (fsync, fdatasync, syncfs) each conversion made, counted by
# strace. The same build is also measured reading the names from a list (--files-from, one run)
# and writing a JSON object a line (--json), each as a ratio to the plain run, whose cost they
# should barely add to. BEFORE names another build of pradelix-convert (an older commit's)
# measured beside this one in the same rounds.
#
#   bench/many_templates.sh                       # 10,000 templates, 3 rounds
#   COUNT=2000 ROUNDS=5 BUILD=build/dev bench/many_templates.sh
#   BEFORE=/tmp/old/pradelix-convert bench/many_templates.sh
#
# Needs a build of pradelix-convert (cmake --workflow --preset release) and strace. The templates
# go to a temporary folder under ${TMPDIR:-/var/tmp}.
set -euo pipefail

cd "$(dirname "$0")/.."
tool=${BUILD:-build/release}/cli/pradelix-convert
before=${BEFORE:-}
count=${COUNT:-10000}
rounds=${ROUNDS:-3}
[ -x "$tool" ] || { echo "no $tool: run 'cmake --workflow --preset release' first" >&2; exit 1; }
[ -z "$before" ] || [ -x "$before" ] || { echo "BEFORE=$before is no program" >&2; exit 1; }
command -v strace >/dev/null || { echo "needs strace (apt-get install strace)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/pradelix-many.XXXXXX")
trap 'rm -rf "$work"' EXIT
template=docs/examples/board.xml
movie=/Users/me/Clips/cut.mov

# fill LAYOUT: puts COUNT fresh copies of the template in $work/LAYOUT and lists them in
# $work/LAYOUT.list, in one folder ("one") or one folder each ("apart"). tee writes hundreds of
# copies a call: a cp each would take longer than the runs measured.
fill() {
    rm -rf "${work:?}/$1" && mkdir "$work/$1"
    local i
    for ((i = 0; i < count; i++)); do
        if [ "$1" = one ]; then
            echo "$work/one/board$i.xml"
        else
            echo "$work/apart/$i/board.xml"
        fi
    done >"$work/$1.list"
    if [ "$1" = apart ]; then
        sed 's|/board.xml$||' "$work/$1.list" | xargs -d '\n' mkdir
    fi
    xargs -d '\n' -n 500 -a "$work/$1.list" sh -c 'tee "$@" <"$0" >/dev/null' "$template"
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

# Seconds that the command takes with the template list as a file of names it reads itself.
timed_list() {
    local list=$1
    shift
    local start end
    start=$(date +%s.%N)
    "$@" --files-from "$list" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The programs measured, by name.
declare -A program=([pradelix]=$tool)
methods="pradelix files-from json sed sed+sync"
if [ -n "$before" ]; then
    program[before]=$before
    methods="before $methods"
fi

sed_i() {
    # What the conversion does to this template: the name, then the location, as URL.
    sed -i -e 's|QuibrelBoardMovie\.mov|cut.mov|g' \
        -e 's|file:///Users/Documents/QuibrelBoard\.mov|file:///Users/me/Clips/cut.mov|g' -- "$@"
}
export -f sed_i

declare -A times
for ((round = 0; round < rounds; round++)); do
    for layout in one apart; do
        # Alternate the order so that no method always runs on a warmer machine.
        order=$methods
        ((round % 2 == 0)) || order=$(echo "$methods" | tr ' ' '\n' | tac | tr '\n' ' ')
        for method in $order; do
            fill "$layout"
            case $method in
            sed) times[$method-$layout]+="$(timed "$work/$layout.list" bash -c 'sed_i "$@"' sed) " ;;
            sed+sync) times[$method-$layout]+="$(timed "$work/$layout.list" bash -c 'sed_i "$@" && sync' sed) " ;;
            files-from) times[$method-$layout]+="$(timed_list "$work/$layout.list" "$tool" --host macos --movie "$movie") " ;;
            json) times[$method-$layout]+="$(timed "$work/$layout.list" "$tool" --json --host macos --movie "$movie") " ;;
            *) times[$method-$layout]+="$(timed "$work/$layout.list" "${program[$method]}" --host macos --movie "$movie") " ;;
            esac
        done
    done
done

# Flushes per template, from one more run of each build under strace.
declare -A flushes
for method in $methods; do
    [ -n "${program[$method]:-}" ] || continue
    fill one
    xargs -s "$max_line" -a "$work/one.list" -d '\n' strace -f -c -o "$work/strace.$method" \
        -e trace=fsync,fdatasync,syncfs "${program[$method]}" --host macos --movie "$movie" >/dev/null
    calls=$(awk '$NF == "fsync" || $NF == "fdatasync" || $NF == "syncfs" { n += $4 } END { print n + 0 }' "$work/strace.$method")
    flushes[$method]=$(awk -v c="$calls" -v n="$count" 'BEGIN { printf "%.3f", c / n }')
done

# xargs splits the list into as few runs as the system's argument limit allows (one here for
# 10,000 templates): how many it made is printed.
runs=$(xargs -s "$max_line" -a "$work/one.list" -d '\n' sh -c 'echo run' sh | wc -l)
declare -A m
for key in "${!times[@]}"; do
    m[$key]=$(echo "${times[$key]}" | tr ' ' '\n' | grep . | median)
done
printf '%d templates (%d runs of each command per layout), median of %d rounds, seconds:\n' \
    "$count" "$runs" "$rounds"
header='| layout |' rule='|---|'
[ -z "$before" ] || { header+=' pradelix-convert before |'; rule+='---|'; }
header+=' pradelix-convert | sed -i | sed -i + sync |'
rule+='---|---|---|'
[ -z "$before" ] || { header+=' before/(sed+sync) |'; rule+='---|'; }
header+=' pradelix/sed | pradelix/(sed+sync) |'
rule+='---|---|'
printf '%s\n%s\n' "$header" "$rule"
for layout in one apart; do
    line="| $( [ "$layout" = one ] && echo 'one folder' || echo 'a folder each') |"
    [ -z "$before" ] || line+=" $(printf '%.2f' "${m[before-$layout]}") |"
    line+=" $(printf '%.2f | %.2f | %.2f |' "${m[pradelix-$layout]}" "${m[sed-$layout]}" "${m[sed+sync-$layout]}")"
    [ -z "$before" ] || line+=" $(printf '%.2f' "$(echo "${m[before-$layout]} / ${m[sed+sync-$layout]}" | bc -l)") |"
    line+=" $(printf '%.2f | %.2f |' "$(echo "${m[pradelix-$layout]} / ${m[sed-$layout]}" | bc -l)" \
        "$(echo "${m[pradelix-$layout]} / ${m[sed+sync-$layout]}" | bc -l)")"
    echo "$line"
done
for layout in one apart; do
    printf '%s: --files-from %.2f s (%.2f of the plain run), --json %.2f s (%.2f)\n' \
        "$( [ "$layout" = one ] && echo 'one folder' || echo 'a folder each')" \
        "${m[files-from-$layout]}" "$(echo "${m[files-from-$layout]} / ${m[pradelix-$layout]}" | bc -l)" \
        "${m[json-$layout]}" "$(echo "${m[json-$layout]} / ${m[pradelix-$layout]}" | bc -l)"
done
printf 'one folder / a folder each: %.2f\n' "$(echo "${m[pradelix-one]} / ${m[pradelix-apart]}" | bc -l)"
for method in $methods; do
    [ -z "${flushes[$method]:-}" ] || printf 'flushes per template, %s: %s\n' \
        "$( [ "$method" = before ] && echo 'before' || echo 'pradelix-convert')" "${flushes[$method]}"
done

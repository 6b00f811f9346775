#!/usr/bin/env bash
# Times whole conversions of generated templates side by side with `cp` + `sync` of the copy
# (the floor: reading and durably writing the bytes) and with `sed -i` doing the same two
# substitutions and line-break unification, in alternating runs. Prints the median wall time,
# the peak resident memory and the ratios, after checking that Pradelix wrote exactly what sed
# wrote.
#
#   bench/compare.sh                 # 1 MB, 100 MB and 1 GB, 5 rounds each
#   SIZES="1 100" RUNS=3 bench/compare.sh
#
# Needs a release build (cmake --workflow --preset release) and /usr/bin/time (package time).
# The templates go to a temporary folder under ${TMPDIR:-/var/tmp}: give it a few GB of disk.
set -euo pipefail

cd "$(dirname "$0")/.."
build=${BUILD:-build/release}
tool=$build/cli/pradelix-convert
sizes=${SIZES:-1 100 1000}
runs=${RUNS:-5}
[ -x "$tool" ] || { echo "no $tool: run 'cmake --workflow --preset release' first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/pradelix-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

movie_name="cut 1.mov"
movie_path="/Users/me/Shots/cut 1.mov"
movie_location="/Users/me/Shots/cut%201.mov"

# A template of about SIZE megabytes: mixed line breaks, Japanese text, a placeholder pair in
# every clip of about 400 bytes.
make_template() {
    local megabytes=$1 out=$2 chunk=$work/chunk
    printf '%s\r\n' '<?xml version="1.0" encoding="UTF-8"?>' '<xmeml>' >"$out"
    {
        printf '    <clipitem id="clip-1">\r\n'
        printf '      <name>QuibrelBoardMovie.mov</name>\n'
        printf '      <comment>カット割り: 映像と音声を揃える</comment>\r\n'
        printf '      <file id="file-1"><pathurl>file:///Users/Documents/QuibrelBoard.mov</pathurl>\r'
        printf '      <rate><timebase>24</timebase><ntsc>FALSE</ntsc></rate></file>\r\n'
        printf '      <start>0</start><end>240</end><in>0</in><out>240</out>\r\n'
        printf '    </clipitem>\r\n'
    } >"$chunk"
    while [ "$(stat -c %s "$chunk")" -lt $((1 << 20)) ]; do
        cat "$chunk" "$chunk" >"$chunk.2" && mv "$chunk.2" "$chunk"
    done
    local bytes=$((megabytes * 1000 * 1000)) step have
    step=$(stat -c %s "$chunk")
    while have=$(stat -c %s "$out") && [ $((have + step)) -le "$bytes" ]; do
        cat "$chunk" >>"$out"
    done
    # Pad with spaces rather than cut a character in two.
    head -c $((bytes - have)) /dev/zero | tr '\0' ' ' >>"$out"
}

# Runs a command under /usr/bin/time; prints "seconds peak-kilobytes". The wall time is taken
# here, in nanoseconds, since time(1) rounds to hundredths.
measure() {
    local start end
    start=$(date +%s%N)
    if ! /usr/bin/time -f '%M' -o "$work/time" "$@" >/dev/null; then
        echo "failed: $*" >&2
        exit 1
    fi
    end=$(date +%s%N)
    echo "$(awk -v ns=$((end - start)) 'BEGIN { printf "%.4f", ns / 1e9 }') $(tail -n 1 "$work/time")"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_pradelix() { cp "$1" "$work/doc.xml"; sync; measure "$tool" --host macos --name "$movie_name" --movie "$movie_path" "$work/doc.xml"; }
run_cp() { rm -f "$work/copy.xml"; sync; measure sh -c 'cp "$1" "$2" && sync "$2"' sh "$1" "$work/copy.xml"; }
run_sed() {
    cp "$1" "$work/sed.xml"; sync
    measure sed -i -e 's/\r$//' -e 's/\r/\n/g' -e "s/QuibrelBoardMovie\\.mov/$movie_name/g" \
        -e "s|file:///Users/Documents/QuibrelBoard\\.mov|$movie_location|g" "$work/sed.xml"
}

# The converter's own footprint, converting a document of one line: what each size adds to it
# is what the conversion costs.
printf '%s\n' '<name>QuibrelBoardMovie.mov</name>' >"$work/idle.xml"
idle=$(measure "$tool" --host macos --name "$movie_name" --movie "$movie_path" "$work/idle.xml" | cut -d' ' -f2)
awk -v k="$idle" 'BEGIN { printf "Converter peak on a one-line document: %.1f MiB\n\n", k / 1024 }'

printf '| size | pradelix s | cp+sync s | sed -i s | pradelix/cp | sed/pradelix | pradelix peak MiB | sed peak MiB |\n'
printf '|---|---|---|---|---|---|---|---|\n'
for size in $sizes; do
    make_template "$size" "$work/source.xml"
    : >"$work/p" ; : >"$work/c" ; : >"$work/s"
    for ((round = 0; round < runs; ++round)); do
        # Alternate the order so that neither method always runs on a warmer machine.
        if ((round % 2 == 0)); then order="pradelix cp sed"; else order="sed cp pradelix"; fi
        for method in $order; do
            case $method in
            pradelix) run_pradelix "$work/source.xml" >>"$work/p" ;;
            cp) run_cp "$work/source.xml" >>"$work/c" ;;
            sed) run_sed "$work/source.xml" >>"$work/s" ;;
            esac
        done
        if ((round == 0)) && ! cmp -s "$work/doc.xml" "$work/sed.xml"; then
            echo "pradelix and sed disagree on the ${size} MB template" >&2
            exit 1
        fi
    done
    p=$(cut -d' ' -f1 "$work/p" | median); c=$(cut -d' ' -f1 "$work/c" | median)
    s=$(cut -d' ' -f1 "$work/s" | median)
    pm=$(cut -d' ' -f2 "$work/p" | sort -n | tail -1); sm=$(cut -d' ' -f2 "$work/s" | sort -n | tail -1)
    awk -v size="$size" -v p="$p" -v c="$c" -v s="$s" -v pm="$pm" -v sm="$sm" 'BEGIN {
        printf "| %s MB | %.3f | %.3f | %.3f | %.2f | %.1f | %.1f | %.1f |\n",
            size, p, c, s, p / (c > 0 ? c : 0.001), s / (p > 0 ? p : 0.001), pm / 1024, sm / 1024 }'
    rm -f "$work"/*.xml
done

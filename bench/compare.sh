#!/usr/bin/env bash
# Times whole conversions of generated templates side by side with `cp` + `sync` of the copy
# (the floor: reading and durably writing the bytes), with the same followed by `mv` over a copy
# of the template (the floor of replacing it) and with `sed -i` doing the same two substitutions
# and line-break changes, in alternating runs. Prints the median wall time, the peak resident
# memory and the ratios, after checking that Pradelix wrote exactly what sed wrote.
# Two kinds of template:
#   japanese   mixed line breaks, a line of Japanese text and a placeholder pair in every clip of
#              about 400 bytes; converted with the macOS rule (LF out)
#   ascii-crlf what editing applications write on Windows: mostly ASCII, CR LF after nearly every
#              line, a lone LF and a lone CR every four clips, a few 2-, 3- and 4-byte
#              characters, a placeholder pair in every clip; converted with the Windows rule
#              (CR LF out)
# Then the peak memory of one conversion that expands a 256 KiB template of back-to-back name
# placeholders with a name of 32,767 "&" (about 2 GB out), against the converter's idle peak.
#
#   bench/compare.sh                 # both kinds at 1 MB, 100 MB and 1 GB, 5 rounds each
#   SIZES="1 100" RUNS=3 KINDS=ascii-crlf LONG_NAME=0 bench/compare.sh
#   HOLD=0 bench/compare.sh          # count freeing the replaced file's blocks (see below)
#   BEFORE=/tmp/old/pradelix-convert bench/compare.sh   # another build beside this one
#
# Needs a release build (cmake --workflow --preset release) and /usr/bin/time (package time).
# The templates go to a temporary folder under ${TMPDIR:-/var/tmp}: give it a few GB of disk.
set -euo pipefail

cd "$(dirname "$0")/.."
build=${BUILD:-build/release}
tool=$build/cli/pradelix-convert
sizes=${SIZES:-1 100 1000}
runs=${RUNS:-5}
kinds=${KINDS:-japanese ascii-crlf}
long_name=${LONG_NAME:-1}
hold=${HOLD:-1}
before=${BEFORE:-}
[ -z "$before" ] || [ -x "$before" ] || { echo "BEFORE=$before is no program" >&2; exit 1; }
[ -x "$tool" ] || { echo "no $tool: run 'cmake --workflow --preset release' first" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (apt-get install time)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/pradelix-bench.XXXXXX")
scratch_dir=${SCRATCH:-/dev/shm}
[ -d "$scratch_dir" ] && [ -w "$scratch_dir" ] || scratch_dir=$work
scratch=$scratch_dir/pradelix-bench-scratch.$$
trap 'rm -rf "$work" "$scratch"' EXIT

movie_name="cut 1.mov"
movie_path="/Users/me/Shots/cut 1.mov"

# The clips of each kind, as bench/engine_benchmark.cpp generates them.
write_clips() {
    case $1 in
    japanese)
        printf '    <clipitem id="clip-1">\r\n'
        printf '      <name>QuibrelBoardMovie.mov</name>\n'
        printf '      <comment>カット割り: 映像と音声を揃える</comment>\r\n'
        printf '      <file id="file-1"><pathurl>file:///Users/Documents/QuibrelBoard.mov</pathurl>\r'
        printf '      <rate><timebase>24</timebase><ntsc>FALSE</ntsc></rate></file>\r\n'
        printf '      <start>0</start><end>240</end><in>0</in><out>240</out>\r\n'
        printf '    </clipitem>\r\n'
        ;;
    ascii-crlf)
        local comment
        for comment in 'Take 1</comment>\r\n' 'Café – take 2 🎬</comment>\r\n' \
            'Take 3</comment>\n' 'Take 4</comment>\r'; do
            printf '    <clipitem id="clip-1">\r\n'
            printf '      <name>QuibrelBoardMovie.mov</name>\r\n'
            printf '      <duration>240</duration>\r\n'
            printf '      <rate><timebase>24</timebase><ntsc>FALSE</ntsc></rate>\r\n'
            printf '      <file id="file-1"><pathurl>file:///Users/Documents/QuibrelBoard.mov</pathurl></file>\r\n'
            printf '      <start>0</start><end>240</end><in>0</in><out>240</out>\r\n'
            printf '      <comment>%b' "$comment"
            printf '    </clipitem>\r\n'
        done
        ;;
    esac
}

# A template of the kind, SIZE megabytes long: clips up to the size, then spaces and a last CR LF.
make_template() {
    local kind=$1 megabytes=$2 out=$3 chunk=$work/chunk
    printf '%s\r\n' '<?xml version="1.0" encoding="UTF-8"?>' '<xmeml>' >"$out"
    write_clips "$kind" >"$chunk"
    local bytes=$((megabytes * 1000 * 1000)) step have
    # Up to 1 MiB, and no more than half the template, so that even 1 MB holds clips.
    while step=$(stat -c %s "$chunk") && [ "$step" -lt $((1 << 20)) ] && [ $((4 * step)) -le "$bytes" ]; do
        cat "$chunk" "$chunk" >"$chunk.2" && mv "$chunk.2" "$chunk"
    done
    step=$(stat -c %s "$chunk")
    while have=$(stat -c %s "$out") && [ $((have + step + 2)) -le "$bytes" ]; do
        cat "$chunk" >>"$out"
    done
    # Pad with spaces rather than cut a character in two.
    head -c $((bytes - have - 2)) /dev/zero | tr '\0' ' ' >>"$out"
    printf '\r\n' >>"$out"
}

# What each kind is converted with: the host's rule, the movie's path, and the same changes as
# sed expressions (CR LF and lone CR to LF, then the substitutions; with CR LF out, a lone CR
# keeps its CR and every line gains one).
use_kind() {
    case $1 in
    japanese)
        host=darwin
        movie_path="/Users/me/Shots/cut 1.mov"
        sed_script=(-e 's/\r$//' -e 's/\r/\n/g' -e "s/QuibrelBoardMovie\\.mov/$movie_name/g"
            -e "s|file:///Users/Documents/QuibrelBoard\\.mov|/Users/me/Shots/cut%201.mov|g")
        ;;
    ascii-crlf)
        host=windows
        movie_path="C:/Users/me/Shots/cut 1.mov"
        sed_script=(-e 's/\r$//' -e 's/\r/\r\n/g' -e "s/QuibrelBoardMovie\\.mov/$movie_name/g"
            -e "s|file:///Users/Documents/QuibrelBoard\\.mov|file://localhost/C%3A/Users/me/Shots/cut%201.mov|g"
            -e 's/$/\r/')
        ;;
    *)
        echo "unknown kind $1 (japanese, ascii-crlf)" >&2
        exit 1
        ;;
    esac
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

# Replacing a file frees the old one's blocks: about 0.14 s per GB on a journaling ext4, and,
# without a journal and mounted with `discard` (as ext4 is on some virtual machines: see
# /proc/fs/ext4/*/options), a discard of every block inside the rename, 0.3 to 1.5 s per GB. So that this does not decide the comparison, the harness keeps the replaced file open
# while a command that replaces one runs, and the blocks are freed when it lets go, after the
# timing. HOLD=0 counts the freeing instead.
measure_replacing() {
    local file=$1 old
    shift
    if [ "$hold" = 1 ]; then exec {old}<"$file"; fi
    measure "$@"
    if [ "$hold" = 1 ]; then exec {old}<&-; fi
}

# Every method starts with its input in the page cache, nothing waiting to be written, and as
# much memory that was in use a moment ago as it could fill. Some virtual machines hand freed
# memory back to their host at once (free page reporting: /sys/module/page_reporting), and the
# first touch of such memory costs 2 to 3 s of system time per GB; a method that freed the space
# it is about to use just before (`cp` after removing its last copy) would get it warm, one that
# keeps the old file while writing the new (all the others) cold. Twice the input in a scratch
# file on tmpfs, removed at once, makes it warm for all of them.
ready() {
    local input=$1
    cat "$input" >/dev/null
    sync
    head -c $((2 * $(stat -c %s "$input"))) /dev/zero >"$scratch"
    rm -f "$scratch"
}

run_pradelix() {
    local program=${2:-$tool}
    cp "$1" "$work/doc.xml"; ready "$work/doc.xml"
    measure_replacing "$work/doc.xml" "$program" --host "$host" --name "$movie_name" --movie "$movie_path" "$work/doc.xml"
}
run_cp() { rm -f "$work/copy.xml"; ready "$1"; measure sh -c 'cp "$1" "$2" && sync "$2"' sh "$1" "$work/copy.xml"; }
run_mv() {
    cp "$1" "$work/moved.xml"; ready "$1"
    measure_replacing "$work/moved.xml" sh -c 'cp "$1" "$2.new" && sync "$2.new" && mv "$2.new" "$2"' sh "$1" "$work/moved.xml"
}
run_sed() { cp "$1" "$work/sed.xml"; ready "$work/sed.xml"; measure_replacing "$work/sed.xml" sed -i "${sed_script[@]}" "$work/sed.xml"; }

# The converter's own footprint, converting a document of one line: what each size adds to it
# is what the conversion costs.
printf '%s\n' '<name>QuibrelBoardMovie.mov</name>' >"$work/idle.xml"
idle=$(measure "$tool" --host macos --name "$movie_name" --movie "$movie_path" "$work/idle.xml" | cut -d' ' -f2)
awk -v k="$idle" 'BEGIN { printf "Converter peak on a one-line document: %.1f MiB\n\n", k / 1024 }'

if [ -n "$before" ]; then
    printf '| template | size | before s | pradelix s | cp+sync s | cp+sync+mv s | sed -i s | before/(cp+mv) | pradelix/(cp+mv) | pradelix/cp | sed/pradelix | pradelix peak MiB | sed peak MiB |\n'
    printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
else
    printf '| template | size | pradelix s | cp+sync s | cp+sync+mv s | sed -i s | pradelix/cp | pradelix/(cp+mv) | sed/pradelix | pradelix peak MiB | sed peak MiB |\n'
    printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
fi
methods="pradelix cp mv sed"
[ -z "$before" ] || methods="before $methods"
for kind in $kinds; do
    use_kind "$kind"
    for size in $sizes; do
        make_template "$kind" "$size" "$work/source.xml"
        : >"$work/b" ; : >"$work/p" ; : >"$work/c" ; : >"$work/m" ; : >"$work/s"
        for ((round = 0; round < runs; ++round)); do
            # Alternate the order so that neither method always runs on a warmer machine.
            order=$methods
            ((round % 2 == 0)) || order=$(echo "$methods" | tr ' ' '\n' | tac | tr '\n' ' ')
            for method in $order; do
                case $method in
                before) run_pradelix "$work/source.xml" "$before" >>"$work/b" ;;
                pradelix) run_pradelix "$work/source.xml" >>"$work/p" ;;
                cp) run_cp "$work/source.xml" >>"$work/c" ;;
                mv) run_mv "$work/source.xml" >>"$work/m" ;;
                sed) run_sed "$work/source.xml" >>"$work/s" ;;
                esac
            done
            if ((round == 0)) && ! cmp -s "$work/doc.xml" "$work/sed.xml"; then
                echo "pradelix and sed disagree on the $kind template of ${size} MB" >&2
                exit 1
            fi
        done
        p=$(cut -d' ' -f1 "$work/p" | median); c=$(cut -d' ' -f1 "$work/c" | median)
        m=$(cut -d' ' -f1 "$work/m" | median); s=$(cut -d' ' -f1 "$work/s" | median)
        pm=$(cut -d' ' -f2 "$work/p" | sort -n | tail -1); sm=$(cut -d' ' -f2 "$work/s" | sort -n | tail -1)
        if [ -n "$before" ]; then
            b=$(cut -d' ' -f1 "$work/b" | median)
            awk -v kind="$kind" -v size="$size" -v b="$b" -v p="$p" -v c="$c" -v m="$m" -v s="$s" \
                -v pm="$pm" -v sm="$sm" 'BEGIN {
                printf "| %s | %s MB | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.1f | %.1f | %.1f |\n",
                    kind, size, b, p, c, m, s, b / (m > 0 ? m : 0.001), p / (m > 0 ? m : 0.001),
                    p / (c > 0 ? c : 0.001), s / (p > 0 ? p : 0.001), pm / 1024, sm / 1024 }'
        else
            awk -v kind="$kind" -v size="$size" -v p="$p" -v c="$c" -v m="$m" -v s="$s" -v pm="$pm" \
                -v sm="$sm" 'BEGIN {
                printf "| %s | %s MB | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.1f | %.1f | %.1f |\n",
                    kind, size, p, c, m, s, p / (c > 0 ? c : 0.001), p / (m > 0 ? m : 0.001),
                    s / (p > 0 ? p : 0.001), pm / 1024, sm / 1024 }'
        fi
        rm -f "$work"/*.xml
    done
done

if [ "$long_name" = 1 ]; then
    # 256 KiB of back-to-back name placeholders, each replaced by 32,767 "&" written as "&amp;".
    for ((k = 0; k < 256 * 1024 / 21; ++k)); do printf 'QuibrelBoardMovie.mov'; done >"$work/long.xml"
    name=$(head -c 32767 /dev/zero | tr '\0' '&')
    host=windows
    result=$(measure "$tool" --host "$host" --name "$name" --movie "C:/Users/me/Shots/cut 1.mov" "$work/long.xml")
    awk -v r="$result" -v idle="$idle" -v out="$(stat -c %s "$work/long.xml")" 'BEGIN {
        split(r, f, " ")
        printf "\nLong name (256 KiB of name placeholders, 32,767 \"&\", %.0f MB out): %.3f s, peak %.1f MiB, %.1f MiB above idle\n",
            out / 1e6, f[1], f[2] / 1024, (f[2] - idle) / 1024 }'
    rm -f "$work/long.xml"
fi

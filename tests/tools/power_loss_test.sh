#!/usr/bin/env bash
# A power loss at any moment of a conversion leaves the template old or new, never anything else;
# once the conversion has said it is done, new, with its mode and extended attribute.
#
# One conversion of a template of 2 MiB is recorded below the file system: the disk is a loop
# device on a file that tests/tools/recording_disk.cpp serves through FUSE, which records every
# block write and every flush the file system sends, in order. Then the disk as it was before
# the conversion gets the record's writes one by one, and after each write and each flush a copy
# is mounted (the file system recovers its journal, as after a power loss) and the template
# read. Every point is listed. Once the conversion has said it is done, the disk as its last
# flush before then left it must hold the new templates: what was written after that flush may
# be lost to a power loss. ext4 is mounted with noauto_da_alloc, since its default flushes a
# file's data on rename and would hide a missing flush. Each file system is recorded three
# times: with the temporary file made without a name (O_TMPFILE, as on Linux), with a named one
# (as where a file system has no unnamed files; tests/tools/no_unnamed_files.cpp makes it so),
# and as a batch: 20 templates of 200 KiB in two folders converted by one pradelix-convert,
# which flushes them together; there every template must be old or new at every point. The path
# batch-backup converts the batch with --backup: once the conversion has said it is done, each
# template's backup (board0.xml~) must be the old template too. The path batch-output converts it
# with --output-dir into a folder the conversion makes: the templates must stay old at every
# point, each converted copy be missing or whole, and once the conversion has said it is done,
# every copy there. ext2 and
# ext4 without a journal (ext4nojournal), which a batch must flush file by file, are taken when
# named in FILE_SYSTEMS.
#
# The paths failing-unnamed (the template of 2 MiB) and failing-batch (the 20) make the disk fail
# instead: one conversion for each N with the disk's Nth write answered EIO ("write N"), one for
# each N with its Nth flush failed ("flush N"), and one for each N with every write and flush
# failed from the Nth write on ("die N"), N counted from just before the conversion and ranging
# over the writes and flushes of a conversion that nothing failed. Then what the conversion
# reported is held against the disk as recorded (every write that succeeded, the journal
# recovered as after a power loss) and against the disk as flushed when the conversion returned
# (only the writes before the last flush that succeeded): a template reported converted is new,
# with its mode and attribute; one that could not be read, written, replaced or converted is old;
# one that could not be stored ("it was converted, but the change may not survive a power loss")
# is either; every template is reported once, and none is neither old nor new. The paths
# failing-unnamed-synced and failing-batch-synced do the same with every flush of the conversion
# found done by another program first (tests/tools/committed_first.cpp): a failure that other
# flush was told of must still reach the conversion's report.
#
#   tests/tools/power_loss_test.sh BUILD_DIR            as root: loop devices, FUSE, g++, libfuse3,
#                                                       tracefs
#   BROKEN=1 tests/tools/power_loss_test.sh BUILD_DIR   a stand-in that leaves out the new file's
#                                                       flush, on ext4: must fail
#   BROKEN=batch ...                                    a batch that leaves out the group's flush
#                                                       of the new files, on ext4: must fail
#   BROKEN=backup ...                                   backups made after the conversion said it
#                                                       was done, on ext4: must fail
#   FILE_SYSTEMS="btrfs" PATHS_TAKEN="unnamed batch" ... only these file systems and paths
#   PATHS_TAKEN="failing-unnamed failing-batch" ...     the failing disk (not run by default)
#   PATHS_TAKEN="failing-batch-synced" ...              the same, each flush done first by another
#   FAILING_MODES="write die" ...                       only these ways of failing
#   STOP_AT_WRONG=1 ...                                 ends a failing path at its first wrong run
set -euo pipefail

[ "$(id -u)" -eq 0 ] || { echo "$0: must run as root" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
converter="$(realpath "$1")/cli/pradelix-convert"
broken=${BROKEN:-0}
work="$(mktemp -d /dev/shm/pradelix-power.XXXXXX)"
recorder_pid=
loop=
trace=
release() {
    for m in "$work/mnt" "$work/check"; do umount "$m" 2>/dev/null || true; done
    [ -z "$loop" ] || losetup -d "$loop" 2>/dev/null || true
    loop=
    [ -z "$recorder_pid" ] || { fusermount3 -u "$work/fuse" 2>/dev/null || true; wait "$recorder_pid" || true; }
    recorder_pid=
}
cleanup() {
    release
    [ -z "$trace" ] || rmdir "$trace"
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/mnt" "$work/check" "$work/fuse"

flags=(-std=c++20 -O2 -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror)
# shellcheck disable=SC2046 # pkg-config's words are separate flags
g++ "${flags[@]}" "$here/recording_disk.cpp" $(pkg-config --cflags --libs fuse3) -o "$work/recording_disk"
g++ "${flags[@]}" -shared -fPIC "$here/no_unnamed_files.cpp" -ldl -o "$work/no_unnamed_files.so"
g++ "${flags[@]}" -shared -fPIC "$here/committed_first.cpp" -ldl -o "$work/committed_first.so"
recording_disk="$work/recording_disk"

movie=/Users/me/Clips/cut.mov
line='<clip><name>QuibrelBoardMovie.mov</name><pathurl>file:///Users/Documents/QuibrelBoard.mov</pathurl></clip>'
for ((i = 0; i < 20000; i++)); do echo "$line"; done >"$work/old.xml"
head -n 2000 "$work/old.xml" >"$work/old-small.xml"
cp "$work/old.xml" "$work/new.xml"
cp "$work/old-small.xml" "$work/new-small.xml"
"$converter" --host macos --movie "$movie" "$work/new.xml" "$work/new-small.xml"

# The templates each path converts, and what they hold before and after.
use_path() {
    templates=(d/board.xml) old=$work/old.xml new=$work/new.xml
    case $1 in
    batch | batch-backup | batch-output | broken-batch | broken-backup | failing-batch | failing-batch-synced)
        templates=() old=$work/old-small.xml new=$work/new-small.xml
        for ((i = 0; i < 20; i++)); do templates+=("$( ((i < 10)) && echo d || echo e)/board$i.xml"); done
        ;;
    esac
}

declare -A size=([ext4]=64M [ext4nojournal]=64M [ext2]=64M [xfs]=320M [btrfs]=128M)
declare -A mkfs=([ext4]="mkfs.ext4 -q" [ext4nojournal]="mkfs.ext4 -q -O ^has_journal"
    [ext2]="mkfs.ext2 -q" [xfs]="mkfs.xfs -q" [btrfs]="mkfs.btrfs -q")
declare -A options=([ext4]=noauto_da_alloc [ext4nojournal]=noauto_da_alloc [ext2]=defaults
    [xfs]=defaults [btrfs]=defaults)

failures=0
# make_base FS MKFS: the disk before the conversion in base.img, made by the command MKFS, with
# the templates of the path in use old.
make_base() {
    local fs=$1 t
    rm -f "$work/base.img" && truncate -s "${size[$fs]}" "$work/base.img"
    # shellcheck disable=SC2086 # the command's words
    $2 "$work/base.img" >/dev/null
    mount -o "loop,${options[$fs]}" "$work/base.img" "$work/mnt"
    mkdir "$work/mnt/d" "$work/mnt/e"
    for t in "${templates[@]}"; do
        cp "$old" "$work/mnt/$t"
        chmod 640 "$work/mnt/$t"
        setfattr -n user.pradelix -v kept "$work/mnt/$t"
    done
    umount "$work/mnt"
}

# attach SECTOR_SIZE: backing.img, a copy of base.img, served by recording_disk (its record in
# record.bin) and made the loop device $loop with sectors of that size.
attach() {
    cp --sparse=always "$work/base.img" "$work/backing.img"
    "$recording_disk" serve "$work/backing.img" "$work/record.bin" "$work/fuse" &
    recorder_pid=$!
    for ((i = 0; i < 100; i++)); do
        [ -e "$work/fuse/disk" ] && break
        sleep 0.05
    done
    loop="$(losetup -f --show --sector-size "$1" "$work/fuse/disk")"
}

# record FS PATH: the disk before the conversion in base.img, the record in record.bin, the
# number of entries recorded when the conversion returned in $returned, and of those up to the
# last flush among them in $durable.
record() {
    local fs=$1 path=$2 status=0 t
    use_path "$path"
    make_base "$fs" "${mkfs[$fs]}"
    attach 512
    mount -o "${options[$fs]}" "$loop" "$work/mnt"
    local paths=("${templates[@]/#/$work/mnt/}")
    case $path in
    broken | broken-batch)
        # Replacements with everything but the new files' flush: each written, given its mode
        # and attribute and named, then all renamed, then their folders flushed.
        for t in "${paths[@]}"; do
            cp "$new" "$t.tmp" && chmod 640 "$t.tmp" && setfattr -n user.pradelix -v kept "$t.tmp" || status=$?
        done
        for t in "${paths[@]}"; do mv "$t.tmp" "$t" || status=$?; done
        sync "$work/mnt/d" "$work/mnt/e" || status=$?
        ;;
    named)
        LD_PRELOAD="$work/no_unnamed_files.so" "$converter" --host macos --movie "$movie" \
            "${paths[@]}" || status=$?
        ;;
    batch-backup)
        "$converter" --backup --host macos --movie "$movie" "${paths[@]}" || status=$?
        ;;
    batch-output)
        # Into a folder the conversion makes.
        "$converter" --output-dir "$work/mnt/out/cut" --host macos --movie "$movie" "${paths[@]}" ||
            status=$?
        ;;
    broken-backup)
        # Backups made only once the conversion has said it is done, and never flushed.
        "$converter" --host macos --movie "$movie" "${paths[@]}" || status=$?
        for t in "${paths[@]}"; do cp "$old" "$t~" || status=$?; done
        ;;
    *)
        "$converter" --host macos --movie "$movie" "${paths[@]}" || status=$?
        ;;
    esac
    local -A counts=()
    read_counts counts
    returned=${counts[entries]} durable=${counts[flushed]}
    umount "$work/mnt"
    losetup -d "$loop"
    loop=
    fusermount3 -u "$work/fuse"
    wait "$recorder_pid"
    recorder_pid=
    [ "$status" -eq 0 ] || { echo "FAILED: $fs, $path: the conversion failed"; return 1; }
}

# check FS PATH: replays the record entry by entry and looks at the template after each.
check() {
    local fs=$1 path=$2 total entries k=0 state kind bad=0 t olds news
    use_path "$path"
    mapfile -t entries < <("$recording_disk" list "$work/record.bin")
    total=${#entries[@]}
    cp --sparse=always "$work/base.img" "$work/replay.img"
    for ((k = 0; k <= total; k++)); do
        ((k == 0)) || "$recording_disk" apply "$work/record.bin" "$work/replay.img" $((k - 1)) "$k"
        kind="the disk as it was"
        ((k == 0)) || kind="after ${entries[k - 1]}"
        cp --sparse=always "$work/replay.img" "$work/point.img"
        local when="before the conversion's last flush"
        ((k < durable)) || when="after its last flush, before it returned"
        ((k < returned)) || when="after it returned"
        local verdict=ok
        olds=0 news=0 state=
        if ! mount -o loop "$work/point.img" "$work/check" 2>"$work/mount.log"; then
            state="does not mount: $(tr '\n' ' ' <"$work/mount.log")"
        else
            for t in "${templates[@]}"; do
                if [ "$path" = batch-output ]; then
                    # The templates stay old; each copy is missing (counted old) or new, with the
                    # template's mode (less root's umask, 022).
                    local copy="$work/check/out/cut/${t##*/}"
                    if ! cmp -s "$work/check/$t" "$old"; then
                        state="$t, a template, changed"
                        break
                    elif [ ! -e "$copy" ]; then
                        olds=$((olds + 1))
                    elif ! cmp -s "$copy" "$new"; then
                        state="out/cut/${t##*/} not the converted template ($(stat -c %s "$copy") bytes)"
                        break
                    elif [ "$(stat -c %a "$copy")" != 640 ]; then
                        state="out/cut/${t##*/} new, with the mode $(stat -c %a "$copy")"
                        break
                    else
                        news=$((news + 1))
                    fi
                    continue
                fi
                if cmp -s "$work/check/$t" "$old"; then
                    olds=$((olds + 1))
                elif ! cmp -s "$work/check/$t" "$new"; then
                    state="$t neither old nor new ($(stat -c %s "$work/check/$t" 2>/dev/null || echo missing) bytes)"
                    break
                elif [ "$(stat -c %a "$work/check/$t")" != 640 ] ||
                    [ "$(getfattr --only-values -n user.pradelix "$work/check/$t" 2>/dev/null)" != kept ]; then
                    state="$t new, without its mode or attribute"
                    break
                else
                    news=$((news + 1))
                fi
            done
        fi
        # Once the conversion may have said it is done, each template's backup is the old one.
        if [ -z "$state" ] && [[ $path == *-backup ]] && ((k >= durable)); then
            for t in "${templates[@]}"; do
                cmp -s "$work/check/$t~" "$old" || { state="$t~, its backup, is not the old template"; break; }
            done
        fi
        umount "$work/check" 2>/dev/null || true
        if [ -n "$state" ] || { ((k >= durable)) && ((olds > 0)); }; then verdict=FAILED; fi
        if [ -z "$state" ]; then
            state=$( ((${#templates[@]} == 1)) && { ((news)) && echo new || echo old; } ||
                echo "$olds old, $news new")
        fi
        [ "$verdict" = ok ] || bad=$((bad + 1))
        echo "$verdict: $fs, $path: point $k of $total ($kind, $when): $state"
    done
    echo "$fs, $path: $((total + 1)) points, $bad wrong"
    [ "$bad" -eq 0 ]
}

# The failing disk. Its loop device has 4 KiB sectors and requests of at most 1 MiB, each of
# which recording_disk gets from FUSE in one piece, so that a request fails whole
# (recording_disk.cpp says why); the file systems get 4 KiB blocks and sectors to match, and ext4
# its inode tables written by mkfs, not by the kernel after mounting, where those writes would
# shift every N. The paths above keep 512-byte sectors: there nothing fails, and smaller writes
# give a power loss more points to fall between.
declare -A failing_mkfs=(
    [ext4]="mkfs.ext4 -q -b 4096 -E lazy_itable_init=0"
    [xfs]="mkfs.xfs -q -s size=4096"
    [btrfs]="mkfs.btrfs -q"
)
read -r -a failing_modes <<<"${FAILING_MODES:-write flush die}"
stop_at_wrong=${STOP_AT_WRONG:-0}
declare -A returned_counts=()

# The disk's counts (recording_disk.cpp names them) into the associative array named $1.
read_counts() {
    local -n into=$1
    local name value
    # shellcheck disable=SC2034 # into names the caller's array
    while read -r name value; do into["$name"]=$value; done <"$work/fuse/control"
}

# The write requests that leave the loop device's queue, as the kernel traces them (in an
# instance of tracefs of this script's own): more writes served by the disk than that is a
# request that reached it in pieces.
trace_writes() {
    local major minor
    IFS=: read -r major minor <"/sys/block/${loop#/dev/}/dev"
    echo "dev == $((major << 20 | minor))" >"$trace/events/block/block_rq_issue/filter"
    : >"$trace/trace"
    echo 1 >"$trace/events/block/block_rq_issue/enable"
}
traced_writes() {
    echo 0 >"$trace/events/block/block_rq_issue/enable"
    awk '{
        for (i = 1; i < NF; i++) {
            if ($i == "block_rq_issue:") { if ($(i + 2) ~ /^F?W/ && $(i + 3) > 0) n++; break }
        }
    } END { print n + 0 }' "$trace/trace"
}

# join SEPARATOR WORD...: the words with SEPARATOR between them.
join() {
    local separator=$1 joined=
    shift
    for word; do joined+=${joined:+$separator}$word; done
    echo "$joined"
}

# unmount_check: unmounts $work/check. The checks read it in process substitutions, whose
# subshells (their working folder in it) may not have exited yet when the reading ends: "target
# is busy" is waited out for a while.
unmount_check() {
    local i
    for ((i = 0; i < 50; i++)); do
        umount "$work/check" 2>/dev/null && return
        sleep 0.1
    done
    umount "$work/check"
}

# judge WHAT IMAGE: the templates on IMAGE, mounted (its journal recovered), held against what
# the conversion reported (the caller's $reported); what is wrong added to the caller's $wrong,
# what the disk holds to $found.
judge() {
    local what=$1 t state said problem olds=0 news=0 order=() befell sum mode size line file
    local -A problems=() sums=() modes=() sizes=() kept=()
    if ! mount -o loop "$2" "$work/check" 2>"$work/mount.log"; then
        wrong+=("$what: does not mount: $(tr '\n' ' ' <"$work/mount.log")")
        return
    fi
    # One process for each kind of check of all the templates: one for each template would take
    # most of a run's time.
    while read -r sum file; do sums[$file]=$sum; done < <(cd "$work/check" && md5sum -- "${templates[@]}" 2>/dev/null)
    while read -r mode size file; do
        modes[$file]=$mode sizes[$file]=$size
    done < <(cd "$work/check" && stat -c '%a %s %n' -- "${templates[@]}" 2>/dev/null)
    while IFS= read -r line; do
        case $line in
        "# file: "*) file=${line#"# file: "} ;;
        'user.pradelix="kept"') kept[$file]=1 ;;
        esac
    done < <(cd "$work/check" && getfattr -n user.pradelix -- "${templates[@]}" 2>/dev/null)
    for t in "${templates[@]}"; do
        if [ "${sums[$t]:-}" = "$old_sum" ]; then
            state=old olds=$((olds + 1))
        elif [ "${sums[$t]:-}" != "$new_sum" ]; then
            state="neither old nor new (${sizes[$t]:-missing}${sizes[$t]:+ bytes})"
        elif [ "${modes[$t]}" != 640 ] || [ -z "${kept[$t]:-}" ]; then
            state="new, without its mode or attribute"
        else
            state=new news=$((news + 1))
        fi
        said=${reported[$t]:-}
        case $said:$state in
        converted:new | store:old | store:new | read:old | write:old | replace:old | convert:old) ;;
        *)
            case $said in
            '') said="not reported" ;;
            converted) said="reported converted" ;;
            *) said="reported \"cannot $said\"" ;;
            esac
            problem="$what: $said, $state"
            [ -n "${problems[$problem]:-}" ] || order+=("$problem")
            problems[$problem]+=" $t"
            ;;
        esac
    done
    unmount_check
    found+=("$what $news new, $olds old")
    # Each thing wrong once, with how many templates it befell and the first of them.
    for problem in "${order[@]}"; do
        read -r -a befell <<<"${problems[$problem]}"
        wrong+=("$problem: ${#befell[@]} ($(join ", " "${befell[@]:0:3}")$( ((${#befell[@]} <= 3)) || echo ", ..."))")
    done
}

# attempt FS PATH ARMING: one conversion on a fresh disk armed so ("write 3", or "count" for
# nothing to fail), and its line; $run_wrong is 1 if anything was wrong, $returned_counts what the
# disk counted when the conversion returned.
attempt() {
    local fs=$1 path=$2 arming=$3 status=0 line p t verb traced targets wrong=() found=() told=()
    local -A reported=() verbs=() final=()
    targets=("${templates[@]/#/$work/mnt/}")
    attach 4096
    # Its own default, 1280 KiB, is more than FUSE sends in one piece.
    echo 1024 >"/sys/block/${loop#/dev/}/queue/max_sectors_kb"
    trace_writes
    mount -o "${options[$fs]}" "$loop" "$work/mnt"
    echo "$arming" >"$work/fuse/control"
    local preload=
    [[ $path != *-synced ]] || preload=$work/committed_first.so
    LD_PRELOAD=$preload "$converter" -v --host macos --movie "$movie" "${targets[@]}" \
        >"$work/out" 2>"$work/err" || status=$?
    returned_counts=()
    read_counts returned_counts
    # A file system that shut itself down may refuse to be unmounted; detached, it lets go.
    umount "$work/mnt" 2>/dev/null || umount -l "$work/mnt"
    losetup -d "$loop"
    loop=
    read_counts final
    fusermount3 -u "$work/fuse"
    wait "$recorder_pid"
    recorder_pid=
    traced=$(traced_writes)

    while IFS= read -r line; do
        if [[ $line =~ ^pradelix:\ converted\ \"([^\"]*)\"$ ]]; then
            verb=converted p=${BASH_REMATCH[1]}
        elif [[ $line =~ ^pradelix:\ cannot\ ([a-z]+)\ \"([^\"]*)\":\  ]]; then
            verb=${BASH_REMATCH[1]} p=${BASH_REMATCH[2]}
        else
            wrong+=("it said: $line")
            continue
        fi
        t=${p#"$work/mnt/"}
        [ -z "${reported[$t]:-}" ] || wrong+=("$t reported twice")
        reported[$t]=$verb
        verbs[$verb]=$((${verbs[$verb]:-0} + 1))
    done < <(cat "$work/out" "$work/err")
    for verb in converted read write replace convert store; do
        [ -z "${verbs[$verb]:-}" ] || told+=("${verbs[$verb]} $([ $verb = converted ] || echo "cannot ")$verb")
    done
    if ((status > 1 || (status == 0) != (${verbs[converted]:-0} == ${#templates[@]}))); then
        wrong+=("exit status $status")
    fi
    ((final[uneven] == 0)) ||
        wrong+=("${final[uneven]} writes were not whole 4 KiB blocks of at most 1 MiB")
    ((traced == final[served])) ||
        wrong+=("the loop device sent $traced write requests, the disk got ${final[served]} writes")

    # The disk with every write that succeeded, the unmount's too; and as a power loss could
    # leave it once the conversion returned: without the writes after the last flush.
    judge "as recorded" "$work/backing.img"
    if ((returned_counts[flushed] < final[entries])); then
        cp --sparse=always "$work/base.img" "$work/flushed.img"
        "$recording_disk" apply "$work/record.bin" "$work/flushed.img" 0 "${returned_counts[flushed]}"
        judge "as flushed" "$work/flushed.img"
    else
        found+=("as flushed the same")
    fi

    local verdict=ok
    run_wrong=0
    if ((${#wrong[@]} > 0)); then
        verdict=FAILED run_wrong=1
    fi
    ((final[failed] > 0)) || arming+=" (nothing failed)"
    line="$verdict: $fs, $path, $arming: exit $status ($(join ", " "${told[@]}")); $(join "; " "${found[@]}")"
    ((run_wrong == 0)) || line+=" -- $(join "; " "${wrong[@]}")"
    echo "$line"
}

# failing FS PATH: a conversion on the disk failing in each of the ways taken at each N, each
# with its line; a summary of each way and of all.
failing() {
    local fs=$1 path=$2 mode n last runs=1 bad mode_runs mode_bad start
    use_path "$path"
    read -r old_sum _ < <(md5sum "$old")
    read -r new_sum _ < <(md5sum "$new")
    make_base "$fs" "${failing_mkfs[$fs]}"
    attempt "$fs" "$path" count
    bad=$run_wrong
    local -A normal=([write]=${returned_counts[writes]} [die]=${returned_counts[writes]}
        [flush]=${returned_counts[flushes]})
    echo "$fs, $path: a conversion sends ${normal[write]} writes and ${normal[flush]} flushes"
    for mode in "${failing_modes[@]}"; do
        ((bad == 0 || !stop_at_wrong)) || break
        start=$SECONDS mode_runs=0 mode_bad=0
        last=${normal[$mode]:?"no way of failing \"$mode\": write, flush or die"}
        for ((n = 1; n <= last && (bad == 0 || !stop_at_wrong); n++)); do
            attempt "$fs" "$path" "$mode $n"
            mode_runs=$((mode_runs + 1)) mode_bad=$((mode_bad + run_wrong)) bad=$((bad + run_wrong))
        done
        runs=$((runs + mode_runs))
        echo "$fs, $path, $mode: $mode_runs runs, $mode_bad wrong, $((SECONDS - start)) s"
    done
    echo "$fs, $path: $runs runs, $bad wrong"
    [ "$bad" -eq 0 ]
}

read -r -a file_systems <<<"${FILE_SYSTEMS:-ext4 xfs btrfs}"
read -r -a paths <<<"${PATHS_TAKEN:-unnamed named batch}"
case $broken in
1) file_systems=(ext4) paths=(broken) ;;
batch) file_systems=(ext4) paths=(broken-batch) ;;
backup) file_systems=(ext4) paths=(broken-backup) ;;
esac
for path in "${paths[@]}"; do
    if [[ $path == failing-* ]]; then
        mountpoint -q /sys/kernel/tracing || mount -t tracefs tracefs /sys/kernel/tracing
        trace=/sys/kernel/tracing/instances/pradelix-power-$$
        mkdir "$trace"
        break
    fi
done
for fs in "${file_systems[@]}"; do
    for path in "${paths[@]}"; do
        start=$SECONDS
        # A subshell of its own, run as a plain command, so that set -e holds inside record and
        # check (it would not in a condition): a step that fails, a mount say, ends the run.
        set +e
        (
            set -e
            trap release EXIT
            case $path in
            failing-*)
                failing "$fs" "$path"
                ;;
            *)
                record "$fs" "$path"
                check "$fs" "$path"
                ;;
            esac
        )
        status=$?
        set -e
        [ "$status" -eq 0 ] || failures=$((failures + 1))
        echo "=== $fs, $path: $((SECONDS - start)) s"
    done
done
[ "$failures" -eq 0 ] || { echo "$failures of the power-loss runs failed" >&2; exit 1; }

#!/usr/bin/env bash
# A power loss at any moment of a conversion leaves the template old or new, never anything else;
# once the conversion has said it is done, new, with its mode and extended attribute.
#
# One conversion of a template of 2 MiB is recorded below the file system: the disk is a loop
# device on a file that tests/tools/recording_disk.cpp serves through FUSE, which records every
# block write and every flush the file system sends, in order. Then the disk as it was before
# the conversion gets the record's writes one by one, and after each write and each flush a copy
# is mounted (the file system recovers its journal, as after a power loss) and the template
# read. Every point is listed. ext4 is mounted with noauto_da_alloc, since its default flushes a
# file's data on rename and would hide a missing flush. Each file system is recorded three
# times: with the temporary file made without a name (O_TMPFILE, as on Linux), with a named one
# (as where a file system has no unnamed files; tests/tools/no_unnamed_files.cpp makes it so),
# and as a batch: 20 templates of 200 KiB in two folders converted by one pradelix-convert,
# which flushes them together; there every template must be old or new at every point.
#
#   tests/tools/power_loss_test.sh BUILD_DIR            as root: loop devices, FUSE, g++, libfuse3
#   BROKEN=1 tests/tools/power_loss_test.sh BUILD_DIR   a stand-in that leaves out the new file's
#                                                       flush, on ext4: must fail
#   BROKEN=batch ...                                    a batch that leaves out the group's flush
#                                                       of the new files, on ext4: must fail
#   FILE_SYSTEMS="btrfs" PATHS_TAKEN="unnamed batch" ... only these file systems and paths
set -euo pipefail

[ "$(id -u)" -eq 0 ] || { echo "$0: must run as root" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
converter="$(realpath "$1")/cli/pradelix-convert"
broken=${BROKEN:-0}
work="$(mktemp -d /dev/shm/pradelix-power.XXXXXX)"
recorder_pid=
release() {
    for m in "$work/mnt" "$work/check"; do umount "$m" 2>/dev/null || true; done
    [ -z "$recorder_pid" ] || { fusermount3 -u "$work/fuse" 2>/dev/null || true; wait "$recorder_pid" || true; }
    recorder_pid=
}
cleanup() {
    release
    rm -rf "$work"
}
trap cleanup EXIT
mkdir "$work/mnt" "$work/check" "$work/fuse"

flags=(-std=c++20 -O2 -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Werror)
# shellcheck disable=SC2046 # pkg-config's words are separate flags
g++ "${flags[@]}" "$here/recording_disk.cpp" $(pkg-config --cflags --libs fuse3) -o "$work/recording_disk"
g++ "${flags[@]}" -shared -fPIC "$here/no_unnamed_files.cpp" -ldl -o "$work/no_unnamed_files.so"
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
    batch | broken-batch)
        templates=() old=$work/old-small.xml new=$work/new-small.xml
        for ((i = 0; i < 20; i++)); do templates+=("$( ((i < 10)) && echo d || echo e)/board$i.xml"); done
        ;;
    esac
}

declare -A size=([ext4]=64M [xfs]=320M [btrfs]=128M)
declare -A mkfs=([ext4]="mkfs.ext4 -q" [xfs]="mkfs.xfs -q" [btrfs]="mkfs.btrfs -q")
declare -A options=([ext4]=noauto_da_alloc [xfs]=defaults [btrfs]=defaults)

failures=0
# record FS PATH: the disk before the conversion in base.img, the record in record.bin, the
# number of entries recorded when the conversion returned in $returned.
record() {
    local fs=$1 path=$2 loop status=0 t
    use_path "$path"
    rm -f "$work/base.img" && truncate -s "${size[$fs]}" "$work/base.img"
    ${mkfs[$fs]} "$work/base.img" >/dev/null
    mount -o "loop,${options[$fs]}" "$work/base.img" "$work/mnt"
    mkdir "$work/mnt/d" "$work/mnt/e"
    for t in "${templates[@]}"; do
        cp "$old" "$work/mnt/$t"
        chmod 640 "$work/mnt/$t"
        setfattr -n user.pradelix -v kept "$work/mnt/$t"
    done
    umount "$work/mnt"

    cp --sparse=always "$work/base.img" "$work/backing.img"
    "$recording_disk" serve "$work/backing.img" "$work/record.bin" "$work/fuse" &
    recorder_pid=$!
    for ((i = 0; i < 100; i++)); do [ -e "$work/fuse/disk" ] && break || sleep 0.05; done
    loop="$(losetup -f --show "$work/fuse/disk")"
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
    *)
        "$converter" --host macos --movie "$movie" "${paths[@]}" || status=$?
        ;;
    esac
    returned=$("$recording_disk" list "$work/record.bin" | wc -l)
    umount "$work/mnt"
    losetup -d "$loop"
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
        local when=before
        ((k < returned)) || when=after
        local verdict=ok
        olds=0 news=0 state=
        if ! mount -o loop "$work/point.img" "$work/check" 2>"$work/mount.log"; then
            state="does not mount: $(tr '\n' ' ' <"$work/mount.log")"
        else
            for t in "${templates[@]}"; do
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
        umount "$work/check" 2>/dev/null || true
        if [ -n "$state" ] || { [ "$when" = after ] && ((olds > 0)); }; then verdict=FAILED; fi
        if [ -z "$state" ]; then
            state=$( ((${#templates[@]} == 1)) && { ((news)) && echo new || echo old; } ||
                echo "$olds old, $news new")
        fi
        [ "$verdict" = ok ] || bad=$((bad + 1))
        echo "$verdict: $fs, $path: point $k of $total ($kind, $when the conversion returned): $state"
    done
    echo "$fs, $path: $((total + 1)) points, $bad wrong"
    [ "$bad" -eq 0 ]
}

read -r -a file_systems <<<"${FILE_SYSTEMS:-ext4 xfs btrfs}"
read -r -a paths <<<"${PATHS_TAKEN:-unnamed named batch}"
case $broken in
1) file_systems=(ext4) paths=(broken) ;;
batch) file_systems=(ext4) paths=(broken-batch) ;;
esac
for fs in "${file_systems[@]}"; do
    for path in "${paths[@]}"; do
        start=$SECONDS
        # A subshell of its own, run as a plain command, so that set -e holds inside record and
        # check (it would not in a condition): a step that fails, a mount say, ends the run.
        set +e
        (
            set -e
            trap release EXIT
            record "$fs" "$path"
            check "$fs" "$path"
        )
        status=$?
        set -e
        [ "$status" -eq 0 ] || failures=$((failures + 1))
        echo "=== $fs, $path: $((SECONDS - start)) s"
    done
done
[ "$failures" -eq 0 ] || { echo "$failures of the power-loss runs failed" >&2; exit 1; }

#!/usr/bin/env bash
# One template converted on every file system this machine can mount, once by root and once by
# an ordinary user who may write the folder: it must be converted, keep the owner, mode, ACL and
# extended attributes it had (as far as the file system shows them), and leave nothing beside it.
# FAT, exFAT and NTFS are mounted through their FUSE drivers; overlayfs holds the template in its
# lower layer, as a container's image does. On each, the core's tests of other programs changing
# a template during its conversion run too: a file system that keeps times to the second, or
# whose change time is the modification time, hides some changes from a comparison of times. So
# do the tests of how a run's templates are flushed: ext4 with a journal, xfs and btrfs whole,
# with one syncfs; every other file system, ext2 and ext4 without a journal among them (whose
# syncfs writes the renames after its last flush), file by file.
#   tests/tools/file_systems_test.sh BUILD_DIR     (as root; needs loop devices and FUSE)
set -euo pipefail

[ "$(id -u)" -eq 0 ] || { echo "$0: must run as root" >&2; exit 2; }
work="$(mktemp -d /tmp/pradelix-fs.XXXXXX)"
chmod 755 "$work"
mounts=()
loops=()
cleanup() {
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
        umount "${mounts[i]}" 2>/dev/null || umount -l "${mounts[i]}" 2>/dev/null || true
    done
    for loop in "${loops[@]}"; do losetup -d "$loop" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The converter is copied where the ordinary user can run it.
install -m 755 "$1/cli/pradelix-convert" "$work/pradelix-convert"
core_tests="$(realpath "$1/tests/conversion_tests")"
other_programs='*OtherPrograms*:Faults.AnAppendOnlyFolder*'
flushes='Durability.ARunFlushesItsTemplatesTogetherAndEachStaysItsOwn:Durability.AFlushThatFailedIsFinal'
declare -A flushed=([ext4]=whole [xfs]=whole [btrfs]=whole) # every other file system: each
user=4242 # no account needed: setpriv takes the numbers
movie=/Users/me/Clips/cut.mov
template="$(dirname "$0")/../../docs/examples/board.xml"
cp "$template" "$work/expected.xml"
"$work/pradelix-convert" --host macos --movie "$movie" "$work/expected.xml"

# make_FS DIR: creates the file system under DIR and mounts it at DIR/mnt, or only prepares it
# (overlayfs: its lower layer is filled first, then mount_overlay mounts it).
image() { truncate -s "$2" "$1/image"; }
make_ext4() { image "$1" 64M && mkfs.ext4 -q "$1/image" && mount -o loop "$1/image" "$1/mnt"; }
make_ext4nojournal() {
    image "$1" 64M && mkfs.ext4 -q -O ^has_journal "$1/image" && mount -o loop "$1/image" "$1/mnt"
}
make_ext2() { image "$1" 64M && mkfs.ext2 -q "$1/image" && mount -o loop "$1/image" "$1/mnt"; }
make_xfs() { image "$1" 320M && mkfs.xfs -q "$1/image" && mount -o loop "$1/image" "$1/mnt"; }
make_btrfs() { image "$1" 128M && mkfs.btrfs -q "$1/image" && mount -o loop "$1/image" "$1/mnt"; }
make_tmpfs() { mount -t tmpfs tmpfs "$1/mnt"; }
# exfat-fuse takes only a block device.
make_exfat() {
    image "$1" 64M && mkfs.exfat "$1/image" >/dev/null && loops+=("$(losetup -f --show "$1/image")") &&
        mount.exfat-fuse -o allow_other,umask=0 "${loops[-1]}" "$1/mnt"
}
make_fat() { image "$1" 64M && mkfs.vfat "$1/image" >/dev/null && fusefat -o rw+,allow_other "$1/image" "$1/mnt"; }
make_ntfs() { image "$1" 64M && mkfs.ntfs -Q -F -q "$1/image" && ntfs-3g "$1/image" "$1/mnt"; }
make_bindfs() { mkdir "$1/source" && bindfs "$1/source" "$1/mnt"; }
make_overlay() { mkdir "$1/lower" "$1/upper" "$1/work"; }
mount_overlay() {
    mount -t overlay overlay -o "lowerdir=$1/lower,upperdir=$1/upper,workdir=$1/work" "$1/mnt"
}
# Where the templates are put before the run (overlayfs: in its lower layer).
filled() { if [ "$1" = overlay ]; then echo "$2/lower"; else echo "$2/mnt"; fi; }

# What the system shows of a file: owner, group, mode, ACL and extended attributes.
metadata() {
    stat -c '%u:%g %a' "$1"
    getfacl -cp "$1" 2>/dev/null || true
    getfattr -d -m - "$1" 2>/dev/null | grep -v '^#' || true
}

failures=0
fail() {
    echo "FAILED: $1"
    failures=$((failures + 1))
}
declare -A results
file_systems=(ext4 ext4nojournal ext2 xfs btrfs tmpfs overlay exfat fat ntfs bindfs)

for fs in "${file_systems[@]}"; do
    dir="$work/$fs"
    mkdir -p "$dir/mnt"
    if ! "make_$fs" "$dir" >"$dir/log" 2>&1; then
        fail "$fs: cannot be mounted here: $(tr '\n' ' ' <"$dir/log")"
        continue
    fi
    mounts+=("$dir/mnt")
    for runner in root user; do
        folder="$(filled "$fs" "$dir")/$runner"
        mkdir "$folder"
        cp "$template" "$folder/board.xml"
        chmod 640 "$folder/board.xml" 2>/dev/null || true
        setfattr -n user.pradelix -v kept "$folder/board.xml" 2>/dev/null || true
        if [ "$runner" = user ]; then
            # The ordinary user owns the folder and the template where the file system keeps
            # owners; elsewhere the mount lets every user write.
            chown -R "$user:$user" "$folder" 2>/dev/null || chmod -R a+rwX "$folder" 2>/dev/null || true
        fi
    done
    [ "$fs" != overlay ] || { mount_overlay "$dir" && mounts+=("$dir/mnt"); }
    # fusefat refuses names beyond ASCII, and the tests' folders are named in Japanese.
    if [ "$fs" != fat ] &&
        ! output="$(TMPDIR="$dir/mnt" PRADELIX_EXPECTED_FLUSH="${flushed[$fs]:-each}" \
            "$core_tests" --gtest_filter="$other_programs:$flushes" 2>&1)"; then
        fail "$fs: the tests of other programs and flushes: $(echo "$output" | grep -E '^\[  FAILED|Failure' -A3)"
    fi
    for runner in root user; do
        folder="$dir/mnt/$runner"
        before="$(metadata "$folder/board.xml")"
        run=()
        [ "$runner" = root ] || run=(setpriv --reuid="$user" --regid="$user" --clear-groups)
        if ! output="$("${run[@]}" "$work/pradelix-convert" --host macos --movie "$movie" \
            "$folder/board.xml" 2>&1)"; then
            results[$fs/$runner]="refused"
            fail "$fs as $runner: $output"
            continue
        fi
        problems=()
        cmp -s "$work/expected.xml" "$folder/board.xml" || problems+=("not the converted text")
        after="$(metadata "$folder/board.xml")"
        [ "$before" = "$after" ] || problems+=("metadata was [$before], is [$after]")
        left="$(ls -A "$folder")"
        [ "$left" = board.xml ] || problems+=("the folder holds: $(echo "$left" | tr '\n' ' ')")
        if [ ${#problems[@]} -eq 0 ]; then
            results[$fs/$runner]="converted"
        else
            results[$fs/$runner]="${problems[*]}"
            fail "$fs as $runner: ${problems[*]}"
        fi
    done
done

# --backup on each file system: the template as it was kept beside it as a second name of the same
# file, where the file system has hard links; elsewhere (FAT, exFAT) as a copy with its
# modification time. Either way nothing else is left beside it.
declare -A backups=()
for fs in "${file_systems[@]}"; do
    folder="$work/$fs/mnt/root"
    [ -d "$folder" ] || continue
    cp "$template" "$folder/kept.xml"
    touch -d '2026-01-02 03:04:06' "$folder/kept.xml"
    inode="$(stat -c %i "$folder/kept.xml")"
    modified="$(stat -c %Y "$folder/kept.xml")"
    if output="$("$work/pradelix-convert" --backup --host macos --movie "$movie" "$folder/kept.xml" 2>&1)"; then
        cmp -s "$work/expected.xml" "$folder/kept.xml" || fail "$fs, --backup: not the converted text"
        cmp -s "$template" "$folder/kept.xml~" || fail "$fs, --backup: the backup is not the old template"
        # FUSE file systems may number files as they please.
        if [ "$(stat -c %i "$folder/kept.xml~")" = "$inode" ] || [ "$fs" = bindfs ]; then
            backups[$fs]="second name"
        elif [ "$fs" = fat ] || [ "$fs" = exfat ]; then
            backups[$fs]="copy"
            # fusefat sets the time of a file that was written when the kernel lets go of it,
            # which FUSE does at a moment of its own after the file is closed: the time given
            # before is overwritten there (the kernel's own FAT driver keeps it).
            [ "$fs" = fat ] || [ "$(stat -c %Y "$folder/kept.xml~")" = "$modified" ] ||
                fail "$fs, --backup: the copy was modified at $(stat -c %y "$folder/kept.xml~")"
        else
            backups[$fs]="copy"
            fail "$fs, --backup: the backup is a copy, not the old template itself"
        fi
        rm -f "$folder/kept.xml~"
    else
        backups[$fs]="refused"
        fail "$fs, --backup: $output"
    fi
    rm -f "$folder/kept.xml"
    left="$(ls -A "$folder")"
    [ "$left" = board.xml ] || fail "$fs, --backup: the folder holds: $(echo "$left" | tr '\n' ' ')"
done

# --output-dir on each file system: the converted copy made in a new folder, the template left as
# it is; a second run refused, leaving the copy as it is, and one with --force replacing it. Where
# the file system has no rename that refuses an existing name, the converter falls back on a
# second name, or on a look before the rename (FAT through FUSE).
declare -A copies=()
for fs in "${file_systems[@]}"; do
    folder="$work/$fs/mnt/root"
    [ -d "$folder" ] || continue
    out="$folder/out/cut"
    convert_to() { "$work/pradelix-convert" --host macos --movie "$movie" --output-dir "$out" "$@" "$folder/master.xml" 2>&1; }
    cp "$template" "$folder/master.xml"
    problems=()
    if ! output="$(convert_to)"; then
        problems+=("refused: $output")
    else
        cmp -s "$work/expected.xml" "$out/master.xml" || problems+=("not the converted text")
        [ "$(ls -A "$out")" = master.xml ] || problems+=("the folder holds: $(ls -A "$out" | tr '\n' ' ')")
        cp "$template" "$out/master.xml" # (fusefat cannot append)
        if output="$(convert_to)" || [[ "$output" != *'exists already'* ]]; then
            problems+=("a second run: $output")
        fi
        cmp -s "$template" "$out/master.xml" || problems+=("the second run changed the copy")
        output="$(convert_to --force)" || problems+=("with --force: $output")
        cmp -s "$work/expected.xml" "$out/master.xml" || problems+=("with --force: not the converted text")
    fi
    cmp -s "$template" "$folder/master.xml" || problems+=("the template changed")
    # The master on another disk than the copy, with a mode that FAT and exFAT cannot hold: the
    # copy takes the mode the disk shows, as cp does.
    cp "$template" "$work/master.xml" && chmod 0640 "$work/master.xml"
    if ! output="$("$work/pradelix-convert" --host macos --movie "$movie" \
        --output-dir "$folder/out/elsewhere" "$work/master.xml" 2>&1)"; then
        problems+=("a master on another disk: $output")
    elif ! cmp -s "$work/expected.xml" "$folder/out/elsewhere/master.xml"; then
        problems+=("a master on another disk: not the converted text")
    fi
    rm -f "$work/master.xml"
    # Two templates whose names only a disk that folds more than ASCII case takes for one (exFAT:
    # "é.xml", "É.xml"): both copies made, or the first made and the second refused as the
    # first's; never both told converted with one there. (Not with --force over an earlier run's
    # copies: exfat-fuse 1.3 can end itself when a name it folded is looked up again after the
    # file went, whoever looks.)
    mkdir -p "$work/case/a" "$work/case/b"
    printf '1 %s' "$(cat "$template")" >"$work/case/a/é.xml"
    printf '2 %s' "$(cat "$template")" >"$work/case/b/É.xml"
    status=0
    output="$("$work/pradelix-convert" --host macos --movie "$movie" --output-dir "$folder/out/case" \
        "$work/case/a/é.xml" "$work/case/b/É.xml" 2>&1)" || status=$?
    made=$( (ls -A "$folder/out/case" 2>/dev/null || true) | wc -l)
    # fusefat takes no name outside ASCII: both fail, each naming its copy.
    if [ "$made" -eq 0 ] && [ "$(grep -c 'cannot be written' <<<"$output")" -eq 2 ]; then
        status=0 made=2
    fi
    if ! { [ "$status" -eq 0 ] && [ "$made" -eq 2 ]; } &&
        { [ "$status" -ne 1 ] || [ "$made" -ne 1 ] ||
            [[ "$output" != *"whose name this disk takes for"* ]] ||
            ! head -c 2 "$folder/out/case/"* | grep -q '^1 '; }; then
        problems+=("é.xml and É.xml: status $status, $made made: $output")
    fi
    rm -rf "$work/case"
    if [ ${#problems[@]} -eq 0 ]; then
        copies[$fs]="made"
    else
        copies[$fs]="${problems[*]}"
        fail "$fs, --output-dir: ${problems[*]}"
    fi
    rm -rf "$folder/out" "$folder/master.xml"
done

# A link that another user made in a shared, sticky folder, to a file only root may read: with the
# kernel's protected_symlinks on, the system follows it for no program but its owner's, and a
# conversion by root must not get past that by resolving the link itself.
protected_link() {
    local shared="$work/shared" private="$work/private" saved output
    mkdir -m 1777 "$shared" && mkdir -m 700 "$private"
    cp "$template" "$private/board.xml"
    ln -s "$private/board.xml" "$shared/board.xml" && chown -h "$user:$user" "$shared/board.xml"
    saved="$(cat /proc/sys/fs/protected_symlinks)"
    if ! echo 1 >/proc/sys/fs/protected_symlinks 2>/dev/null; then
        fail "a protected link: protected_symlinks cannot be switched on here"
        return
    fi
    if output="$("$work/pradelix-convert" --host macos --movie "$movie" "$shared/board.xml" 2>&1)"; then
        fail "a protected link: converted through it"
    elif [[ "$output" != *'cannot read'*'Permission denied'* ]]; then
        fail "a protected link: $output"
    fi
    echo "$saved" >/proc/sys/fs/protected_symlinks
    cmp -s "$template" "$private/board.xml" || fail "a protected link: the file behind it changed"
    echo "a protected link, followed by root: ${output:-}"
}
protected_link

printf '%-14s %-12s %-12s %-14s %-12s %s\n' "" root user "a run flushed" "--backup" "--output-dir"
for fs in "${file_systems[@]}"; do
    printf '%-14s %-12s %-12s %-14s %-12s %s\n' "$fs" "${results[$fs/root]:-not run}" "${results[$fs/user]:-not run}" \
        "$([ "$fs" = fat ] && echo "not tried" || echo "${flushed[$fs]:-each}")" "${backups[$fs]:-not run}" \
        "${copies[$fs]:-not run}"
done
[ "$failures" -eq 0 ] || { echo "$failures of the file-system checks failed" >&2; exit 1; }

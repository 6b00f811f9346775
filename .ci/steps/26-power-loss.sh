#!/usr/bin/env bash
# A power loss at every recorded write and flush of a conversion, on ext4, xfs and btrfs, of one
# template and of a batch of 20 flushed together, and of the batch on ext4 without a journal and
# ext2, which take ext4's type but not its flush, with --backup, whose backups must be the
# old templates once the conversion said it was done, and with --output-dir, whose copies in a
# folder it makes must all be there once it said it was done; then the same conversions on a disk that fails
# each write, each flush, or dies from each write on, whose reports must match what the disk
# holds, also with each flush of the conversion's found done by another program first; then three
# stand-ins, one that leaves out a template's flush, one that leaves out a batch's flush of its
# new files and one that makes the backups after the conversion, which the same test must find; then two builds the failing disk must find: one
# that reported templates converted that a failed flush had left old, and flushed a batch on
# ext2 as on ext4, and one that believed a flush with nothing left to do.
# (27-power-loss-uml.sh runs it once more under Linux 6.1.)
# Needs root, loop devices, FUSE, tracefs and the project's git history.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The last build before a failed flush became final: when the batch's flush (syncfs) failed, it
# flushed each file or folder again to learn which had failed, got 0 (Linux reports a failure
# once: ext4 with its journal aborted and xfs shut down answer a folder's fsync with 0) and
# reported the templates converted, though the disk held the old ones.
flush_retried=398ac22242676f75310bc6a29c200c43b5d982d7
# The last build that believed a flush of the renames that answered 0 when it found nothing left
# to do: on ext4, when another program's flush had committed them and that commit failed, it
# reported templates converted that the disk held old.
flush_believed=cfb280cb7f1bcea1aff911434460a66558be3b84

bash tools/dev.sh install power-loss
bash tests/tools/power_loss_test.sh build/dev
FILE_SYSTEMS="ext4nojournal ext2" PATHS_TAKEN=batch bash tests/tools/power_loss_test.sh build/dev
PATHS_TAKEN="batch-backup batch-output" bash tests/tools/power_loss_test.sh build/dev
PATHS_TAKEN="failing-unnamed failing-batch failing-unnamed-synced failing-batch-synced" \
    bash tests/tools/power_loss_test.sh build/dev
log="$(mktemp)"
old="$(mktemp -d)"
trap 'rm -rf "$log" "$old"' EXIT
for broken in 1 batch backup; do
    if BROKEN=$broken bash tests/tools/power_loss_test.sh build/dev >"$log" 2>&1; then
        cat "$log"
        echo "the power-loss test passed a stand-in (BROKEN=$broken) that leaves out a flush or" \
            "a backup" >&2
        exit 1
    fi
    grep -c '^FAILED' "$log" | sed "s/^/points the stand-in BROKEN=$broken got wrong: /"
done

# old_build COMMIT: pradelix-convert of COMMIT, built in $old/COMMIT/build. Built from history:
# a clone without it (a shallow one) cannot show that the test finds what that build got wrong.
old_build() {
    if ! git cat-file -e "$1^{commit}" 2>/dev/null; then
        echo "commit $1 is not in this clone (shallow?): the failing-disk test cannot be tried on" \
            "the build it must fail; fetch the history (git fetch --unshallow)" >&2
        exit 1
    fi
    mkdir "$old/$1"
    git archive "$1" | tar -x -C "$old/$1"
    if ! { cmake -S "$old/$1" -B "$old/$1/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DBUILD_TESTING=OFF -DPRADELIX_GUI=OFF -DPRADELIX_BENCHMARKS=OFF &&
        cmake --build "$old/$1/build" --target pradelix-convert; } >"$log" 2>&1; then
        cat "$log"
        echo "pradelix-convert of ${1:0:7} does not build" >&2
        exit 1
    fi
}

# must_fail COMMIT WHAT [NAME=VALUE...]: the power-loss test, with those settings, must fail the
# build of COMMIT, which got WHAT wrong.
must_fail() {
    local commit=$1 what=$2
    shift 2
    if env "$@" bash tests/tools/power_loss_test.sh "$old/$commit/build" >"$log" 2>&1 ||
        ! grep -q '^FAILED' "$log"; then
        cat "$log"
        echo "the power-loss test ($*) passed the build of ${commit:0:7}, which $what" >&2
        exit 1
    fi
    grep -c '^FAILED' "$log" | sed "s/^/runs the build of ${commit:0:7} got wrong ($*): /"
}

old_build "$flush_retried"
# Its fault shows in a batch on ext4 and xfs, at the flush that syncfs sends; a failed write
# shows it too, where the flushes did not.
must_fail "$flush_retried" "reports templates converted that a failed flush left old" \
    FILE_SYSTEMS="ext4 xfs" PATHS_TAKEN=failing-batch FAILING_MODES="flush write" STOP_AT_WRONG=1
# It flushed a batch on ext4 without a journal with syncfs, as if it had one.
must_fail "$flush_retried" "flushes a batch on ext4 without a journal with syncfs" \
    FILE_SYSTEMS=ext4nojournal PATHS_TAKEN=batch

old_build "$flush_believed"
# Its fault shows on ext4 at the two writes of the journal commit that another flush made, for a
# batch (one syncfs) and for one template (its folder's fsync), and on btrfs at that commit's
# flush, after which btrfs turns itself read-only and syncfs answers 0 at once.
must_fail "$flush_believed" "believed a flush that answered 0 with nothing left to do" \
    FILE_SYSTEMS=ext4 PATHS_TAKEN="failing-batch-synced failing-unnamed-synced" FAILING_MODES=write \
    STOP_AT_WRONG=1
must_fail "$flush_believed" "believed a flush on a file system turned read-only" \
    FILE_SYSTEMS=btrfs PATHS_TAKEN=failing-batch-synced FAILING_MODES=flush STOP_AT_WRONG=1

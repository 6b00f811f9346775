#!/usr/bin/env bash
# A power loss at every recorded write and flush of a conversion, on ext4, xfs and btrfs, of one
# template and of a batch of 20 flushed together, and of the batch on ext4 without a journal and
# ext2, which take ext4's type but not its flush; then the same conversions on a disk that fails
# each write, each flush, or dies from each write on, whose reports must match what the disk
# holds; then two stand-ins, one that leaves out a template's flush and one that leaves out a
# batch's flush of its new files, which the same test must find; then a build that reported
# templates converted that a failed flush had left old, and flushed a batch on ext2 as on ext4,
# which the failing disk and the power loss on ext4 without a journal must find.
# (27-power-loss-uml.sh runs it once more under Linux 6.1.)
# Needs root, loop devices, FUSE, tracefs and the project's git history.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The last build before a failed flush became final: when the batch's flush (syncfs) failed, it
# flushed each file or folder again to learn which had failed, got 0 (Linux reports a failure
# once: ext4 with its journal aborted and xfs shut down answer a folder's fsync with 0) and
# reported the templates converted, though the disk held the old ones.
flush_retried=398ac22242676f75310bc6a29c200c43b5d982d7

bash tools/dev.sh install power-loss
bash tests/tools/power_loss_test.sh build/dev
FILE_SYSTEMS="ext4nojournal ext2" PATHS_TAKEN=batch bash tests/tools/power_loss_test.sh build/dev
PATHS_TAKEN="failing-unnamed failing-batch" bash tests/tools/power_loss_test.sh build/dev
log="$(mktemp)"
old="$(mktemp -d)"
trap 'rm -rf "$log" "$old"' EXIT
for broken in 1 batch; do
    if BROKEN=$broken bash tests/tools/power_loss_test.sh build/dev >"$log" 2>&1; then
        cat "$log"
        echo "the power-loss test passed a stand-in (BROKEN=$broken) that leaves out a flush" >&2
        exit 1
    fi
    grep -c '^FAILED' "$log" | sed "s/^/points the stand-in BROKEN=$broken got wrong: /"
done

# Built from history: a clone without it (a shallow one) cannot show that the test finds this.
if ! git cat-file -e "$flush_retried^{commit}" 2>/dev/null; then
    echo "commit $flush_retried is not in this clone (shallow?): the failing-disk test cannot be" \
        "tried on the build it must fail; fetch the history (git fetch --unshallow)" >&2
    exit 1
fi
git archive "$flush_retried" | tar -x -C "$old"
if ! { cmake -S "$old" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DPRADELIX_GUI=OFF -DPRADELIX_BENCHMARKS=OFF &&
    cmake --build "$old/build" --target pradelix-convert; } >"$log" 2>&1; then
    cat "$log"
    echo "pradelix-convert of ${flush_retried:0:7} does not build" >&2
    exit 1
fi
# Its fault shows in a batch on ext4 and xfs, at the flush that syncfs sends; a failed write
# shows it too, where the flushes did not.
if FILE_SYSTEMS="ext4 xfs" PATHS_TAKEN=failing-batch FAILING_MODES="flush write" STOP_AT_WRONG=1 \
    bash tests/tools/power_loss_test.sh "$old/build" >"$log" 2>&1 || ! grep -q '^FAILED' "$log"; then
    cat "$log"
    echo "the failing-disk test passed the build of ${flush_retried:0:7}, which reports templates" \
        "converted that a failed flush left old" >&2
    exit 1
fi
grep -c '^FAILED' "$log" | sed "s/^/runs the build of ${flush_retried:0:7} got wrong: /"
# It flushed a batch on ext4 without a journal with syncfs, as if it had one.
if FILE_SYSTEMS=ext4nojournal PATHS_TAKEN=batch bash tests/tools/power_loss_test.sh "$old/build" \
    >"$log" 2>&1 || ! grep -q '^FAILED' "$log"; then
    cat "$log"
    echo "the power-loss test passed the build of ${flush_retried:0:7} on ext4 without a journal," \
        "which flushes a batch there with syncfs" >&2
    exit 1
fi
grep -c '^FAILED' "$log" | sed "s/^/points on ext4 without a journal the build of ${flush_retried:0:7} got wrong: /"


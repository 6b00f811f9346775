#!/usr/bin/env bash
# A power loss at every recorded write and flush of a conversion, on ext4, xfs and btrfs, of one
# template and of a batch of 20 flushed together; then two stand-ins, one that leaves out a
# template's flush and one that leaves out a batch's flush of its new files, which the same test
# must find; then btrfs under Linux 6.1 (user-mode-linux), whose log lost a file flushed before
# it had a name. Needs root, loop devices and FUSE.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install power-loss
bash tests/tools/power_loss_test.sh build/dev
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
for broken in 1 batch; do
    if BROKEN=$broken bash tests/tools/power_loss_test.sh build/dev >"$log" 2>&1; then
        cat "$log"
        echo "the power-loss test passed a stand-in (BROKEN=$broken) that leaves out a flush" >&2
        exit 1
    fi
    grep -c '^FAILED' "$log" | sed "s/^/points the stand-in BROKEN=$broken got wrong: /"
done
bash tests/tools/power_loss_uml.sh build/dev btrfs unnamed

#!/usr/bin/env bash
# tests/tools/power_loss_test.sh under another kernel: Debian's user-mode-linux (Linux 6.1) runs
# as an ordinary process, with this machine's root as its own, read-only. btrfs on 6.1 brought a
# file back empty after a power loss when it had been flushed before it had a name, though it was
# renamed and its folder flushed; this kernel's btrfs does not, so only 6.1 shows that case.
#   tests/tools/power_loss_uml.sh BUILD_DIR [FILE_SYSTEMS [PATHS]]     (as root)
set -euo pipefail

build="$(realpath "$1")"
file_systems=${2:-btrfs}
paths=${3:-unnamed}
here="$(cd "$(dirname "$0")" && pwd)"
boot="$(mktemp -d /tmp/pradelix-uml.XXXXXX)"
trap 'rm -rf "$boot"' EXIT
chmod 755 "$boot"

# The first process of the guest: what a system needs for the test, then the test.
cat >"$boot/init" <<INIT
#!/bin/bash
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TMPDIR=/dev/shm
mount -t proc proc /proc && mount -t sysfs sys /sys && mount -t devtmpfs dev /dev
ln -sf /proc/self/fd /dev/fd && mkdir -p /dev/shm && mount -t tmpfs -o size=2G shm /dev/shm
# The guest's modules are under /usr/lib/uml; modprobe finds them through a folder of links.
mount -t tmpfs modules /mnt && mkdir -p /mnt/lib/modules
ln -s "/usr/lib/uml/modules/\$(uname -r)" "/mnt/lib/modules/\$(uname -r)"
modprobe -d /mnt fuse && modprobe -d /mnt loop
echo "kernel \$(uname -r)"
FILE_SYSTEMS="$file_systems" PATHS_TAKEN="$paths" bash "$here/power_loss_test.sh" "$build"
echo "power-loss test: exit \$?"
# The kernel's own power-off: a machine without systemd has no poweroff command.
echo o >/proc/sysrq-trigger
INIT
chmod 755 "$boot/init"

# A guest that never powers off ends as a failure rather than a CI run that never does.
timeout 900 linux mem=2048M rootfstype=hostfs rootflags=/ ro init="$boot/init" con0=fd:0,fd:1 con=null \
    </dev/null >"$boot/console.log" 2>&1 || true
grep -E '^(kernel|ok:|FAILED|power-loss test|=== |[a-z0-9]+, [a-z]+: [0-9]+ points)' "$boot/console.log" || true
grep -q '^power-loss test: exit 0' "$boot/console.log" || {
    echo "the power-loss test under user-mode-linux failed" >&2
    tail -30 "$boot/console.log" >&2
    exit 1
}

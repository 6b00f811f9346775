#!/usr/bin/env bash
# The power-loss test (tests/tools/power_loss_test.sh) of one template on btrfs under Linux 6.1,
# run as a process by Debian's user-mode-linux: that kernel's btrfs log lost a file that had been
# flushed before it had a name, which this machine's kernel does not. Needs root and the
# pradelix-convert of build/dev.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install power-loss
bash tests/tools/power_loss_uml.sh build/dev btrfs unnamed

#!/usr/bin/env bash
# pradelix-convert, as built by the tests, on every file system this machine can mount, as root
# and as an ordinary user. Needs root, loop devices and FUSE.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install file-systems
bash tests/tools/file_systems_test.sh build/dev

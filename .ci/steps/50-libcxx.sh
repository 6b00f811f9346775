#!/usr/bin/env bash
# The core, pradelix-convert and their tests built with clang against libc++, the standard
# library of macOS's toolchain, with warnings as errors. Qt here is built against libstdc++, so
# the window is left out; GoogleTest is compiled from source with libc++ for the same reason.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install libcxx

# The "libcxx" presets: clang++ -stdlib=libc++, PRADELIX_GUI=OFF, build/libcxx.
cmake --workflow --preset libcxx

#!/usr/bin/env bash
# clang-tidy over the core and pradelix-convert with the checks of .clang-tidy (bugprone,
# performance, naming), every finding an error. It reads the compile commands of the "dev"
# preset, configured here if need be.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install build tidy
cmake --preset dev >/dev/null
sources="$PWD/(conversion|cli)/.*\\.cpp\$"
if ! run-clang-tidy -quiet -p build/dev -j 2 "$sources" >build/dev/clang-tidy.log 2>&1; then
    sed 's/\x1b\[[0-9;]*m//g' build/dev/clang-tidy.log | grep -E -A3 'warning:|error:' >&2
    echo "clang-tidy found the above (log: build/dev/clang-tidy.log)" >&2
    exit 1
fi
echo "clang-tidy: $(git ls-files 'conversion/*.cpp' 'cli/*.cpp' | wc -l) sources, no finding"

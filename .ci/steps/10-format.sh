#!/usr/bin/env bash
# Every C++ source is as clang-format would write it (.clang-format at the top of the tree).
# Run `clang-format -i $(git ls-files '*.cpp' '*.h')` to fix what this finds.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install format
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
echo "$(git ls-files '*.cpp' '*.h' | wc -l) C++ files are formatted"

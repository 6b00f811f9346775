#!/usr/bin/env bash
# Builds everything once more with AddressSanitizer and UndefinedBehaviorSanitizer and runs
# every test, the window's included; any report fails the test that caused it.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The same packages as the ordinary build; GCC's sanitizer runtimes come with g++.
bash tools/dev.sh deps
cmake --workflow --preset sanitize

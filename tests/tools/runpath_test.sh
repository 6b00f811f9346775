#!/usr/bin/env bash
# No program of the build tree looks for its libraries in the folder it is started from: an
# empty or relative entry of its RUNPATH or RPATH would make the loader search there.
#   runpath_test.sh PROGRAM...
set -euo pipefail

failures=0
for program in "$@"; do
    # "Library runpath: [a:b]" or "Library rpath: [a:b]", if any.
    paths="$(readelf -d "$program" | sed -n 's/.*Library r\(un\)\{0,1\}path: \[\(.*\)\]$/\2/p')"
    if [ -z "$paths" ]; then
        echo "ok: $program has no RUNPATH"
        continue
    fi
    bad="" rest="$paths:"
    while [ -n "$rest" ]; do
        entry="${rest%%:*}" rest="${rest#*:}"
        case "$entry" in
        "" | . | ./* | [!/\$]*) bad="yes" ;; # empty, or relative to the working folder
        esac
    done
    if [ -n "$bad" ]; then
        echo "FAILED: $program searches the working folder: RUNPATH [$paths]" >&2
        failures=$((failures + 1))
    else
        echo "ok: $program: RUNPATH [$paths]"
    fi
done
[ "$failures" -eq 0 ]

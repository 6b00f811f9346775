#!/usr/bin/env bash
# What bash offers for partial pradelix-convert command lines, with the completion that the
# packages install, in a folder of templates, movies and other files.
#   completion_test.sh COMPLETION_FILE
set -euo pipefail

completion="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir scenes "old cuts"
touch board.xml "big board.xml" cut.fcpxml old.XML notes.txt clip.mov CLIP2.MOV other.mp4 \
    scenes/a.xml scenes/b.mov
# shellcheck source=/dev/null
source "$completion"

failures=0
# Completes the words of $1 (the last one is being typed; "" after a trailing space) and
# compares what is offered, sorted and joined by "|", with $2.
expect() {
    local line="$1" want="$2" got
    read -r -a COMP_WORDS <<<"$line"
    [[ "$line" == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _pradelix_convert
    got="$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')"
    if [ "$got" = "$want" ]; then
        echo "ok: [$line] -> $got"
    else
        echo "FAILED: [$line] offers [$got], not [$want]" >&2
        failures=$((failures + 1))
    fi
}

expect "pradelix-convert --ho" "--host"
expect "pradelix-convert --host " "macos|windows"
expect "pradelix-convert --host w" "windows"
expect "pradelix-convert --d" "--dry-run"
expect "pradelix-convert --no" "--no-progress"
expect "pradelix-convert --movie " "CLIP2.MOV|clip.mov|old cuts|scenes"
expect "pradelix-convert --movie scenes/" "scenes/b.mov"
expect "pradelix-convert --name " ""
expect "pradelix-convert --f" "--files-from|--force"
expect "pradelix-convert --o" "--output-dir"
expect "pradelix-convert --output-dir " "old cuts|scenes"
expect "pradelix-convert --j" "--json"
expect "pradelix-convert --b" "--backup"
expect "pradelix-convert --nu" "--null"
expect "pradelix-convert --files-from n" "notes.txt"
expect "pradelix-convert --files-from -" "-"
expect "pradelix-convert --host macos --movie a.mov " "big board.xml|board.xml|cut.fcpxml|old cuts|scenes"
expect "pradelix-convert --host macos --movie a.mov b" "big board.xml|board.xml"
expect "pradelix-convert --host macos scenes/" "scenes/a.xml"
expect "pradelix-convert -- -" ""
expect "pradelix-convert -- c" "cut.fcpxml"

echo "$((20 - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]

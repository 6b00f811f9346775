#!/usr/bin/env bash
# pradelix.exe from the Windows build (40-windows.sh) run under Wine on a private X server, as a
# person would use it, by keyboard (.ci/lib/windows-smoke.sh): both files chosen in the
# program's own file dialog, Start converts the template and the program ends with 0; a second
# run stops a conversion that takes a while and leaves the template as it was; a third ends with
# 0 on Cancel. Pictures of the window, of the file dialog and of a conversion under way are kept
# in build/windows/smoke/.
set -euo pipefail
cd "$(dirname "$0")/../.."

bash tools/dev.sh install windows-smoke

program="$PWD/build/windows/pradelix.exe"
[ -f "$program" ] || { echo "no $program: run 40-windows.sh first" >&2; exit 1; }
out="$PWD/build/windows/smoke"
rm -rf "$out"

source .ci/lib/wine-display.sh
source .ci/lib/windows-smoke.sh
trap wine_display_stop EXIT
wine_display_start

smoke_start "$program" "$out"
smoke_stop "$program" "$out"
smoke_cancel "$program"
echo "pictures: $(cd "$out" && ls ./*.png | tr '\n' ' ')"

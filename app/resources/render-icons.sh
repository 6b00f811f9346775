#!/usr/bin/env bash
# Renders the committed icon files from pradelix.svg; run it after changing the drawing.
# Needs rsvg-convert (librsvg2-bin), png2icns (icnsutils) and ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for size in 16 32 48 128 256 512; do
    rsvg-convert -w "$size" -h "$size" pradelix.svg -o "$work/$size.png"
done
cp "$work/256.png" pradelix.png                      # window icon and Linux desktop icon
png2icns pradelix.icns "$work"/{16,32,48,128,256,512}.png >/dev/null  # macOS bundle
convert "$work"/{256,48,32,16}.png pradelix.ico      # Windows executable

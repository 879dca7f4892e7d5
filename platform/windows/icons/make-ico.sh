#!/usr/bin/env bash
# Renders an SVG into a Windows .ico with the sizes the shell asks for: 16 to 48 pixels for the
# notification area and lists at every usual scale, 256 (stored as PNG) for large views.
# Usage: make-ico.sh <image.svg> <out.ico>
set -euo pipefail
svg=$1
out=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
small=()
for size in 16 20 24 32 40 48 64; do
  rsvg-convert --width "$size" --height "$size" --format png --output "$work/$size.png" "$svg"
  small+=("$work/$size.png")
done
rsvg-convert --width 256 --height 256 --format png --output "$work/256.png" "$svg"
icotool --create --output "$out.part" "${small[@]}" --raw="$work/256.png"
mv "$out.part" "$out"

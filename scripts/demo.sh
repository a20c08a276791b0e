#!/usr/bin/env bash
# Sets up and builds velk, then shows the velk tool at work on a test card it
# paints itself: describing images, converting depth, palette and size.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
velk=build/tools/velk
out=build/demo
mkdir -p "$out"
set -x
"$velk" testcard "$out/card.bmp"
"$velk" info "$out/card.bmp"
"$velk" convert "$out/card.bmp" "$out/card-256.bmp" --depth 8
"$velk" convert "$out/card.bmp" "$out/card-16.bmp" --depth 4 --palette fixed --dither floyd
"$velk" convert "$out/card.bmp" "$out/card-bw.bmp" --depth 1 --dither ordered
"$velk" convert "$out/card.bmp" "$out/card-small.bmp" --resize 320x240
"$velk" convert "$out/card-256.bmp" "$out/card-os2.bmp" --format os2bmp
"$velk" info "$out"/card*.bmp
"$velk" demo

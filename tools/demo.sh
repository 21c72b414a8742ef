#!/usr/bin/env bash
# The demo: a small FAT image made on the spot with mkfs.fat and mtools, holding a few files
# that are then deleted; Korvalin scans it and recovers them into ./recovered.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${DEMO_DIR:-$PWD/demo}
mkdir -p "$work"
img=$work/demo.img
export MTOOLS_SKIP_CHECK=1

rm -f "$img"
mkfs.fat -F 16 -n DEMO -C "$img" 16384 >/dev/null
mmd -i "$img" ::/Photos ::/Documents
head -c 40000 /dev/urandom > "$work/holiday.bin"
printf 'Korvalin demo: a letter that was deleted by mistake.\n' > "$work/letter.txt"
convert -size 64x64 plasma:fractal "$work/sunset.png" 2>/dev/null || cp "$work/holiday.bin" "$work/sunset.png"
mcopy -i "$img" "$work/sunset.png" ::/Photos/
mcopy -i "$img" "$work/letter.txt" ::/Documents/
mcopy -i "$img" "$work/holiday.bin" ::/
mdel -i "$img" ::/Photos/sunset.png ::/Documents/letter.txt ::/holiday.bin

echo "Made $img with three deleted files."
"$root/build/korvalin" probe "$img"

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
head -c 40000 /dev/urandom > "$work/holiday video.bin"
printf 'Korvalin demo: a letter that was deleted by mistake.\n' > "$work/letter to Anna.txt"
/usr/bin/convert -size 64x64 plasma:fractal "$work/sunset over the sea.png" 2>/dev/null ||
  head -c 30000 /dev/urandom > "$work/sunset over the sea.png"
mcopy -i "$img" "$work/sunset over the sea.png" ::/Photos/
mcopy -i "$img" "$work/letter to Anna.txt" ::/Documents/
mcopy -i "$img" "$work/holiday video.bin" ::/
mdel -i "$img" "::/Photos/sunset over the sea.png" "::/Documents/letter to Anna.txt" \
  "::/holiday video.bin"

echo "Made $img with three deleted files; scanning it for deleted files:"
echo
"$root/build/korvalin" scan --quiet "$img"
echo
# Only a folder that an earlier demo made is replaced; anything else is left alone.
if [ -e ./recovered ] && [ ! -e ./recovered/.korvalin-demo ]; then
  echo "./recovered exists and was not made by the demo: move it away first." >&2
  exit 1
fi
rm -rf ./recovered
mkdir ./recovered && touch ./recovered/.korvalin-demo
"$root/build/korvalin" recover --quiet --to ./recovered "$img"
echo
echo "What is in ./recovered, compared with the files before they were deleted:"
for original in "$work/holiday video.bin" "$work/letter to Anna.txt" "$work/sunset over the sea.png"; do
  name=$(basename "$original")
  found=$(find ./recovered -type f -name "$name" | head -n 1)
  if [ -n "$found" ] && cmp -s "$original" "$found"; then
    echo "  $found: identical to $name"
  else
    echo "  $name: not recovered identically"
  fi
done

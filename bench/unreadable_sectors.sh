#!/usr/bin/env bash
# A deep scan of a 256 MiB image of real files served through a FUSE disk (faulty_disk.py)
# whose reads fail at 1,000 single sectors spread over it, as a failing disk's would: how long
# the scan takes, against the same scan of the image read directly, and what it reports of the
# sectors it could not read. Needs root (FUSE) and python3-fusepy (tools/setup.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVALIN:-$root/build-bench/korvalin}
work=${BENCH_DIR:-/tmp/korvalin-unreadable-bench}
mkdir -p "$work"
export XDG_DATA_HOME=$work/data
[ -f "$work/carving_256/carving.img" ] || bash "$root/tools/fixtures/carving_image.sh" "$work" 256 >/dev/null
img=$work/carving_256/carving.img
sectors=$(( $(stat -c %s "$img") / 512 ))
bad=()
for k in $(seq 0 999); do bad+=($(( k * (sectors / 1000) + 37 )) 1); done
mnt=$work/mnt
mkdir -p "$mnt"
/usr/bin/python3 "$root/tools/fixtures/faulty_disk.py" "$img" "$mnt" "${bad[@]}" &
fuse=$!
trap 'fusermount -u "$mnt" 2>/dev/null || umount "$mnt" 2>/dev/null || true; wait $fuse 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do [ -e "$mnt/disk.img" ] && break; sleep 0.1; done
cat "$img" > /dev/null
/usr/bin/time -f "korvalin scan --mode deep, image read directly: %e s" \
  "$bin" scan --mode deep --fresh -q "$img" > "$work/direct.txt"
/usr/bin/time -f "korvalin scan --mode deep, 1,000 unreadable sectors: %e s" \
  "$bin" scan --mode deep --fresh "$mnt/disk.img" > "$work/faulty.txt" 2> "$work/faulty.err" || true
grep -h "unreadable" "$work/faulty.txt" "$work/faulty.err" | tail -2
echo "files listed: $(grep -c '\[carved\]' "$work/direct.txt") read directly," \
  "$(grep -c '\[carved\]' "$work/faulty.txt") through the failing disk"

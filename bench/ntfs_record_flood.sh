#!/usr/bin/env bash
# A 1 GiB image that is nothing but NTFS file records (a million of them, 1 KiB each) with
# random record numbers, parents that form loops everywhere, names that try to leave their
# folder and run lists far past the image: how long the deep scan takes and how much memory it
# needs, against cat of the same image. Run after a Release build in build-bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVALIN:-$root/build-bench/korvalin}
work=${BENCH_DIR:-/tmp/korvalin-record-flood}
mkdir -p "$work"
export XDG_DATA_HOME=$work/data
img=$work/flood.img
if [ ! -f "$img" ]; then
  python3 - "$img" <<'PY'
import random, struct, sys
rnd = random.Random(5)
names = ["../../escape", "a/b/c.txt", "..", "plain name.jpg"]
with open(sys.argv[1], "wb") as out:
    for k in range(1 << 20):
        rec = bytearray(1024)
        rec[0:4] = b"FILE"
        struct.pack_into("<HH", rec, 4, 0x30, 3)
        struct.pack_into("<H", rec, 0x30, 7); struct.pack_into("<H", rec, 510, 7)
        struct.pack_into("<H", rec, 1022, 7)
        struct.pack_into("<HH", rec, 0x14, 0x38, rnd.randrange(4))
        struct.pack_into("<II", rec, 0x18, 1024, 1024)
        struct.pack_into("<I", rec, 0x2C, 12 + rnd.randrange(1 << 20))
        name = names[k % 4].encode("utf-16-le")
        fn = 0x38
        struct.pack_into("<II", rec, fn, 0x30, 0x98)
        struct.pack_into("<I", rec, fn + 0x10, 0x42 + len(name))
        struct.pack_into("<H", rec, fn + 0x14, 0x18)
        v = fn + 0x18
        struct.pack_into("<QQ", rec, v, 12 + rnd.randrange(1 << 20), 0)
        struct.pack_into("<Q", rec, v + 0x30, 1 << 62)
        rec[v + 0x40] = len(name) // 2
        rec[v + 0x41] = 1
        rec[v + 0x42:v + 0x42 + len(name)] = name
        d = fn + 0x98
        struct.pack_into("<IIB", rec, d, 0x80, 0x50, 1)
        struct.pack_into("<H", rec, d + 0x20, 0x40)
        struct.pack_into("<QQQQ", rec, d + 0x18, 0xFFFF, 0x10000 * 4096, 1 << 60, 1 << 60)
        rec[d + 0x40:d + 0x47] = bytes([0x33, 0xFF, 0xFF, 0, rnd.randrange(256), 0xFF, 0x7F])
        struct.pack_into("<I", rec, d + 0x50, 0xFFFFFFFF)
        out.write(rec)
PY
fi
cat "$img" > /dev/null
/usr/bin/time -f "korvalin scan --mode deep: %e s, %M KB peak memory" \
  "$bin" scan --mode deep --fresh -q "$img" > "$work/listing.txt"
tail -1 "$work/listing.txt"
/usr/bin/time -f "cat IMAGE > /dev/null: %e s" cat "$img" > /dev/null

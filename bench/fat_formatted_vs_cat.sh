#!/usr/bin/env bash
# The formatted-mode scan of a 1 GiB FAT32 volume that held 100,000 files (1,000 folders of
# 100, written with mtools) and was then formatted again with mkfs.fat, against reading the
# same image with cat, alternately, five times each, from the page cache. Then the formatted
# recover, and how many of the files come back byte for byte (under LostFolder<N>/..., since
# the format's new root replaced the old one's names of the top folders).
# Run after a Release build in build-bench (README, "Benchmarks").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVALIN:-$root/build-bench/korvalin}
work=${BENCH_DIR:-/tmp/korvalin-fat-formatted-bench}
mkdir -p "$work"
export XDG_DATA_HOME=$work/data MTOOLS_SKIP_CHECK=1
img=$work/formatted.img
orig=$work/orig
if [ ! -f "$img" ]; then
  rm -rf "$orig"
  python3 - "$orig" <<'PY'
import os, random, sys
rnd = random.Random(1)
for d in range(1000):
    folder = os.path.join(sys.argv[1], f"Set {d // 100:02d}", f"Folder {d:04d}")
    os.makedirs(folder)
    for i in range(100):
        with open(os.path.join(folder, f"file {i:03d} of folder {d}.bin"), "wb") as f:
            f.write(rnd.randbytes(rnd.choice([300, 1500, 4000, 9000])))
PY
  rm -f "$img.tmp"
  mkfs.fat -F 32 -s 8 -C "$img.tmp" $((1024 * 1024)) >/dev/null
  for set in "$orig"/*; do mcopy -s -i "$img.tmp" "$set" ::/; done
  mkfs.fat -F 32 -s 8 "$img.tmp" >/dev/null
  mv "$img.tmp" "$img"
fi
cat "$img" > /dev/null
source "$root/bench/timing.sh"
ours() { "$bin" scan --mode formatted --fresh -q "$img"; }
theirs() { cat "$img"; }
read -r o t < <(alternate 5 ours theirs)
echo "korvalin scan --mode formatted: median $o s of 5"
echo "cat IMAGE > /dev/null:          median $t s of 5"
echo "the formatted scan takes $(ratio "$o" "$t") times cat's time"
rm -rf "$work/out"
/usr/bin/time -f "korvalin recover --mode formatted: %e s, %M KB peak memory" \
  "$bin" recover --mode formatted --fresh -q --layout tree --to "$work/out" "$img" >/dev/null
python3 - "$orig" "$work/out" <<'PY'
import filecmp, os, sys
orig, out = sys.argv[1:3]
# The top folders lost their names with the old root: match each by its subfolders' names.
found = {}
for top in os.listdir(out):
    for sub in os.listdir(os.path.join(out, top)):
        found[sub] = os.path.join(out, top, sub)
total = same = 0
for r, _, ns in os.walk(orig):
    for n in ns:
        total += 1
        folder = os.path.basename(r)
        q = os.path.join(found.get(folder, "/nonexistent"), n)
        same += os.path.isfile(q) and filecmp.cmp(os.path.join(r, n), q, shallow=False)
print(f"{same} of {total} files written before the format back byte for byte")
PY
rm -rf "$work/out"

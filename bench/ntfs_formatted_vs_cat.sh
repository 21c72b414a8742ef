#!/usr/bin/env bash
# The formatted-mode scan of a 2 GiB NTFS volume that was filled through ntfs-3g (tens of
# thousands of files in nested folders: small and large random files, the real files of the
# detectors' corpus) and then quick-formatted with mkntfs -Q, against reading the same image
# with cat, alternately, five times each, from the page cache. Then the formatted recover of
# the same image, and how many of the files written before the format it gives back byte for
# byte under their paths. Run after a Release build in build-bench (README, "Benchmarks");
# needs root for the ntfs-3g mount.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVALIN:-$root/build-bench/korvalin}
work=${BENCH_DIR:-/tmp/korvalin-ntfs-formatted-bench}
mkdir -p "$work"
export XDG_DATA_HOME=$work/data
img=$work/formatted.img
orig=$work/orig
if [ ! -f "$img" ]; then
  [ -d "$work/corpus" ] || bash "$root/tools/fixtures/corpus.sh" "$work" >/dev/null
  mnt=$work/mnt
  mkdir -p "$mnt"
  rm -rf "$orig"
  truncate -s 2G "$img.tmp"
  mkntfs -F -Q -q -c 4096 "$img.tmp" 2>/dev/null
  ntfs-3g "$img.tmp" "$mnt"
  trap 'umount "$mnt" 2>/dev/null || true' EXIT
  python3 - "$mnt" "$orig" "$work/corpus" <<'PY'
import os, random, shutil, sys
mnt, orig, corpus = sys.argv[1:4]
rnd = random.Random(2026)
def put(path, data):
    for base in (mnt, orig):
        os.makedirs(os.path.dirname(os.path.join(base, path)), exist_ok=True)
        with open(os.path.join(base, path), "wb") as f:
            f.write(data)
# 30,000 small files (resident and of a few clusters) in 300 folders, three levels deep.
for i in range(30000):
    d = f"Archive/{i % 10:02d}/{i % 30:02d}/set {i % 300:03d}"
    put(f"{d}/file {i}.bin", rnd.randbytes(rnd.choice([200, 600, 3000, 9000, 40000])))
# The corpus of real files, twenty times over.
real = [os.path.join(r, n) for r, _, ns in os.walk(corpus) for n in ns if n != "manifest.tsv"]
for k in range(20):
    for p in real:
        with open(p, "rb") as f:
            put(f"Real/copy {k}/{os.path.relpath(p, corpus)}", f.read())
# Large files, about 600 MB in all.
for i in range(100):
    put(f"Large/part {i // 50}/large {i}.dat", rnd.randbytes(rnd.randint(2, 10) * 1000000))
PY
  sync; umount "$mnt"
  mkntfs -F -Q -q -c 4096 "$img.tmp" 2>/dev/null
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
total = same = 0
for r, _, ns in os.walk(orig):
    for n in ns:
        total += 1
        p = os.path.join(r, n)
        q = os.path.join(out, os.path.relpath(p, orig))
        same += os.path.isfile(q) and filecmp.cmp(p, q, shallow=False)
print(f"{same} of {total} files written before the format back byte for byte under their paths")
PY
rm -rf "$work/out"

#!/usr/bin/env bash
# Copy-out speed against cp: a 1 GiB found file lying in one contiguous range of a cached
# image, copied through the copy-out frame, and the same 1 GiB copied by cp, alternately,
# five times each. Prints the medians and the ratio.
# Run from the repository after: cmake -S . -B build-bench -G Ninja -DKORVALIN_BUILD_BENCH=ON
#   -DCMAKE_BUILD_TYPE=Release && ninja -C build-bench copy_out_bench
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=$root/build-bench/bench/copy_out_bench
work=${BENCH_DIR:-/tmp/korvalin-copy-bench}
mkdir -p "$work"
img=$work/image.img
if [ ! -f "$img" ]; then
  # 1 MiB of header, then the 1 GiB file; the image is read once so that it is cached.
  head -c 1048576 /dev/urandom > "$img"
  head -c 1073741824 /dev/urandom >> "$img"
fi
cat "$img" > /dev/null
dd if="$img" of="$work/file.bin" bs=1M skip=1 status=none
cat "$work/file.bin" > /dev/null
source "$root/bench/timing.sh"
ours() { "$bin" "$img" 2048 1073741824 "$work/out.bin"; }
theirs() { cp "$work/file.bin" "$work/cp.bin"; }
prepare() { rm -f "$work/out.bin" "$work/cp.bin"; sync; }
read -r o t < <(alternate 5 ours theirs prepare)
rm -f "$work/out.bin" "$work/cp.bin"
echo "copy-out frame: median $o s for 1 GiB of 5"
echo "cp:             median $t s for 1 GiB of 5"
echo "speed of the frame relative to cp: $(ratio "$t" "$o" 100) %"
"$bin" "$img" 2048 1073741824 "$work/out.bin" >/dev/null
cmp "$work/file.bin" "$work/out.bin" && echo "the copy is identical to the file"
rm -f "$work/out.bin"

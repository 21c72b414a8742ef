#!/usr/bin/env bash
# The deep scan of a 1 GiB raw image of the corpus in lived-in free space (random bytes, stray
# bytes after every file, pieces of older files in the gaps; made by
# tools/fixtures/lived_in.sh) against reading the same image with cat, alternately, five times each, from the page cache; then the deep
# recover of the same image into a fresh folder, timed alone. Prints the medians and ratios.
# Run after a Release build in build-bench (README, "Benchmarks").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVALIN:-$root/build-bench/korvalin}
work=${BENCH_DIR:-/tmp/korvalin-deep-bench}
mkdir -p "$work"
export XDG_DATA_HOME=$work/data
[ -f "$work/lived_in_1024/lived_in.img" ] || bash "$root/tools/fixtures/lived_in.sh" "$work" 1024
img=$work/lived_in_1024/lived_in.img
cat "$img" > /dev/null
source "$root/bench/timing.sh"
ours() { "$bin" scan --mode deep --fresh -q "$img"; }
theirs() { cat "$img"; }
read -r o t < <(alternate 5 ours theirs)
echo "korvalin scan --mode deep: median $o s of 5"
echo "cat IMAGE > /dev/null:     median $t s of 5"
echo "the deep scan takes $(ratio "$o" "$t") times cat's time"
recover() { "$bin" recover --mode deep --fresh -q --to "$work/out" "$img"; }
times=$(mktemp)
for _ in 1 2 3; do
  rm -rf "$work/out"
  sync
  seconds recover >>"$times"
done
echo "korvalin recover --mode deep: median $(median <"$times") s of 3," \
  "$(find "$work/out" -type f | wc -l) files written"
rm -f "$times"
rm -rf "$work/out"

#!/usr/bin/env bash
# Image creation against dd bs=64K over the same range: a 1 GiB source (cached), copied five
# times by each, alternately. Prints the medians and the ratio.
# Run after building korvalin (tools/setup.sh, or a Release build in build-bench with
# KORVALIN=build-bench/korvalin).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVALIN:-$root/build/korvalin}
work=${BENCH_DIR:-/tmp/korvalin-image-bench}
mkdir -p "$work"
src=$work/source.img
[ -f "$src" ] || head -c 1073741824 /dev/urandom > "$src"
cat "$src" > /dev/null
source "$root/bench/timing.sh"
ours() { "$bin" image -q "$src" "$work/ours.img"; }
theirs() { dd if="$src" of="$work/dd.img" bs=64K status=none; }
prepare() { rm -f "$work/ours.img" "$work/dd.img"; sync; }
read -r o t < <(alternate 5 ours theirs prepare)
rm -f "$work/ours.img" "$work/dd.img"
echo "korvalin image: median $o s for 1 GiB of 5"
echo "dd bs=64K:      median $t s for 1 GiB of 5"
echo "speed of korvalin image relative to dd: $(ratio "$t" "$o" 100) %"

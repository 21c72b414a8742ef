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
ours=() theirs=()
now() { date +%s.%N; }
for i in 1 2 3 4 5; do
  rm -f "$work/ours.img" "$work/dd.img"; sync
  s=$(now); "$bin" image -q "$src" "$work/ours.img" >/dev/null; e=$(now)
  ours+=("$(echo "$e - $s" | bc -l)")
  rm -f "$work/ours.img"; sync
  s=$(now); dd if="$src" of="$work/dd.img" bs=64K status=none; e=$(now)
  theirs+=("$(echo "$e - $s" | bc -l)")
  rm -f "$work/dd.img"
done
median() { printf '%s\n' "$@" | sort -n | sed -n 3p; }
o=$(median "${ours[@]}"); t=$(median "${theirs[@]}")
echo "korvalin image: median ${o} s for 1 GiB (runs: ${ours[*]})"
echo "dd bs=64K:      median ${t} s for 1 GiB (runs: ${theirs[*]})"
echo "speed of korvalin image relative to dd: $(echo "$t / $o * 100" | bc -l | cut -c1-5) %"

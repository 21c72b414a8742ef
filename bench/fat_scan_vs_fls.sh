#!/usr/bin/env bash
# Times the quick FAT scan (korvalin scan --mode deleted) against sleuthkit's fls -rd on the
# same FAT32 image, alternately.
#
#   bench/fat_scan_vs_fls.sh [WORK_DIR] [ROUNDS]
#
# The image (FAT32, 512-byte clusters, 120 folders of 1,000 files with long names: about
# 360,000 directory entries) is made once with mkfs.fat and mtools and reused. In folders
# 21..120 every other file is deleted; folders 1..20 are deleted whole. Both programs read it
# from the page cache (one warm-up run each before timing).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/korvalin-bench}
rounds=${2:-5}
mkdir -p "$work"
img=$work/fat32_bench.img
build=$here/build-bench
export MTOOLS_SKIP_CHECK=1

if [ ! -f "$img" ]; then
  tree=$(mktemp -d "$work/tree.XXXXXX")
  trap 'rm -rf "$tree"' EXIT
  echo "making 120,000 files (a minute) ..." >&2
  # Names whose first six characters differ, so that mtools finds each short name at once.
  perl -e 'my ($t) = @ARGV; for my $d (1 .. 120) { mkdir("$t/d$d") or die;
    for my $f (1 .. 1000) { open(my $h, ">", "$t/d$d/r$f-report.txt") or die;
      print $h "file $f of folder $d\n"; close($h) or die; } }' "$tree"
  rm -f "$img.part"
  mkfs.fat -F 32 -s 1 -C "$img.part" $((256 * 1024)) >/dev/null
  for d in $(seq 1 120); do mcopy -s -i "$img.part" "$tree/d$d" ::/; done
  for d in $(seq 21 120); do
    seq 2 2 1000 | sed "s|.*|::/d$d/r&-report.txt|" | xargs mdel -i "$img.part"
  done
  for d in $(seq 1 20); do mdeltree -i "$img.part" "::/d$d"; done
  mv "$img.part" "$img"
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALIN_BUILD_BENCH=ON \
  -DKORVALIN_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j2 korvalin >/dev/null

export XDG_DATA_HOME=$work/xdg
ours() { "$build/korvalin" scan --mode deleted -q "$img" >/dev/null; }
prepare() { rm -rf "$XDG_DATA_HOME"; }
theirs() { fls -rd "$img" >/dev/null; }
source "$here/bench/timing.sh"

ours; theirs  # warm-up
read -r o f < <(alternate "$rounds" ours theirs prepare)
echo "deleted files listed by fls -rd: $(fls -rd "$img" | grep -c '^r/r')"
echo "files found by korvalin: $("$build/korvalin" scan --mode deleted -q --json "$img" | grep -c '"is_dir":false')"
rm -rf "$XDG_DATA_HOME"
echo "korvalin scan --mode deleted: median $(printf %.3f "$o") s of $rounds"
echo "fls -rd:                      median $(printf %.3f "$f") s of $rounds"
echo "korvalin is $(ratio "$f" "$o") times faster"

#!/usr/bin/env bash
# Times the quick NTFS scan (korvalin scan --mode deleted) against sleuthkit's fls -rd on the
# same image, alternately, and reads the MFT through its runs against a sequential read of the
# same bytes (ntfs_mft_read_bench).
#
#   bench/ntfs_scan_vs_fls.sh [WORK_DIR] [ROUNDS]
#
# The image (an NTFS volume with 120,000 files in 120 folders, half of them and 20 whole
# folders deleted: about 120,000 MFT records) is made once with mkntfs and ntfs-3g and reused.
# Both programs read it from the page cache (one warm-up run each before timing).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/korvalin-bench}
rounds=${2:-5}
mkdir -p "$work"
img=$work/ntfs_bench.img
build=$here/build-bench

if [ ! -f "$img" ]; then
  mnt=$(mktemp -d "$work/mnt.XXXXXX")
  trap 'mountpoint -q "$mnt" && umount "$mnt"; rmdir "$mnt" 2>/dev/null || true' EXIT
  truncate -s 600M "$img.part"
  mkntfs -F -Q -q "$img.part" 2>/dev/null
  ntfs-3g "$img.part" "$mnt"
  echo "making 120,000 files (a minute or two) ..." >&2
  perl -e 'my ($m) = @ARGV; for my $d (1 .. 120) { mkdir("$m/d$d") or die;
    for my $f (1 .. 1000) { open(my $h, ">", "$m/d$d/file$f.txt") or die;
      print $h "file $f of folder $d\n"; close($h) or die; } }' "$mnt"
  perl -e 'my ($m) = @ARGV; for my $d (21 .. 120) { for (my $f = 2; $f <= 1000; $f += 2) {
    unlink("$m/d$d/file$f.txt") or die; } }' "$mnt"
  for d in $(seq 1 20); do rm -r "$mnt/d$d"; done
  umount "$mnt"
  mv "$img.part" "$img"
fi

cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVALIN_BUILD_BENCH=ON \
  -DKORVALIN_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j2 korvalin ntfs_mft_read_bench >/dev/null

export XDG_DATA_HOME=$work/xdg
ours() { "$build/korvalin" scan --mode deleted -q "$img" >/dev/null; }
prepare() { rm -rf "$XDG_DATA_HOME"; }
theirs() { fls -rd "$img" >/dev/null; }
source "$here/bench/timing.sh"

ours; theirs  # warm-up
read -r o f < <(alternate "$rounds" ours theirs prepare)
echo "deleted entries listed by fls -rd: $(fls -rd "$img" | wc -l)"
echo "korvalin scan --mode deleted: median $(printf %.3f "$o") s of $rounds"
echo "fls -rd:                      median $(printf %.3f "$f") s of $rounds"
echo "korvalin is $(ratio "$f" "$o") times faster"
"$build/bench/ntfs_mft_read_bench" "$img" "$rounds"

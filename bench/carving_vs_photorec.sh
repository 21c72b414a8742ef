#!/usr/bin/env bash
# Deep recovery of a 1 GiB raw image of the corpus in lived-in free space (random bytes, stray
# bytes after every file, pieces of older files in the gaps: tools/fixtures/lived_in.sh)
# against PhotoRec (Debian's testdisk package) on the same image with every file type enabled,
# alternately, three times each, from the page cache. Then both outputs are checked against
# the layout: how many placed files came back byte for byte (bench/carved_vs_layout.py), and
# the peak memory of each.
# Run after a Release build in build-bench (README, "Benchmarks"); needs photorec.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${KORVALIN:-$root/build-bench/korvalin}
work=${BENCH_DIR:-/tmp/korvalin-deep-bench}
rounds=${ROUNDS:-3}
command -v photorec >/dev/null || { echo "photorec is missing (apt-get install testdisk)" >&2; exit 2; }
mkdir -p "$work"
export XDG_DATA_HOME=$work/data
[ -f "$work/lived_in_1024/lived_in.img" ] || bash "$root/tools/fixtures/lived_in.sh" "$work" 1024
img=$work/lived_in_1024/lived_in.img
cat "$img" > /dev/null
source "$root/bench/timing.sh"
clean() { rm -rf "$work/ours" "$work/theirs"; sync; }
ours() { "$bin" recover --mode deep --fresh -q --to "$work/ours" "$img"; }
theirs() {
  mkdir -p "$work/theirs"
  photorec /d "$work/theirs/recup" /cmd "$img" partition_none,fileopt,everything,enable,search \
    </dev/null >/dev/null 2>&1
}
read -r o t < <(alternate "$rounds" ours theirs clean)
echo "korvalin recover --mode deep: median $o s of $rounds"
echo "photorec (every type):        median $t s of $rounds"
echo "PhotoRec takes $(ratio "$t" "$o") times korvalin's time"
clean
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
mkdir -p "$work/theirs"
echo "peak memory: korvalin $(($(peak "$bin" recover --mode deep --fresh -q --to "$work/ours" "$img") / 1024)) MB," \
  "photorec $(($(peak photorec /d "$work/theirs/recup" /cmd "$img" \
    partition_none,fileopt,everything,enable,search </dev/null) / 1024)) MB"
echo "korvalin:"
python3 "$root/bench/carved_vs_layout.py" "$work/corpus" "$img.layout.tsv" "$work/ours" | tail -1
echo "photorec:"
python3 "$root/bench/carved_vs_layout.py" "$work/corpus" "$img.layout.tsv" "$work/theirs" | tail -1

#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer in ./build-fuzz and runs each of them for
# SECONDS (default 1800), starting from a seed corpus made from the test fixtures (after
# tools/setup.sh and tools/test.sh have made them). A finding is left in build-fuzz/findings/
# <target>/; once fixed, copy it to fuzz/regressions/<target>/ so that the test suite replays it.
#   tools/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-1800}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(mft_record fat_directory identify deep_scan partition_table catalogue quick_scan)
command -v clang++ >/dev/null || { echo "clang++ is needed (apt-get install clang)" >&2; exit 1; }
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DKORVALIN_BUILD_FUZZ=ON -DKORVALIN_BUILD_TESTS=OFF -DKORVALIN_BUILD_GUI=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}")
fixtures=build/fixtures
seeds=build-fuzz/seeds
mkdir -p "$seeds"
# Saved scans of small fixtures, for the catalogue target's seeds.
scans=build-fuzz/seed-scans
rm -rf "$scans"
for image in fat12.img boot_ntfs.img cli_dups.img; do
  [ -f "$fixtures/$image" ] && [ -x build/korvalin ] &&
    XDG_DATA_HOME="$scans/$image" build/korvalin scan --mode deep -q "$fixtures/$image" \
      >/dev/null 2>&1 || true
done
python3 - "$fixtures" "$seeds" "$scans" <<'PY'
import os, struct, sys
fixtures, seeds, scans = sys.argv[1:4]
def put(target, name, data):
    os.makedirs(os.path.join(seeds, target), exist_ok=True)
    with open(os.path.join(seeds, target, name), "wb") as f:
        f.write(data)
images = []
for root, _, names in os.walk(fixtures):
    for n in names:
        if n.endswith(".img"):
            images.append(os.path.join(root, n))
for path in sorted(images):
    base = os.path.basename(path)
    with open(path, "rb") as f:
        head = f.read(1 << 20)
    put("partition_table", base, head[:65536])
    put("deep_scan", base, head[:1 << 19])
    put("quick_scan", base, head)
    records = [i for i in range(0, len(head) - 1024, 512) if head[i:i + 4] == b"FILE"][:8]
    for k, i in enumerate(records):
        put("mft_record", f"{base}.{k}", head[i:i + 1024])
    dirs = [i for i in range(0, len(head) - 512, 512)
            if head[i] not in (0, 0xE5) and head[i + 11] in (0x0F, 0x10, 0x20)][:8]
    for k, i in enumerate(dirs):
        put("fat_directory", f"{base}.{k}", head[i:i + 2048])
corpus = os.path.join(fixtures, "corpus", "corpus")
if os.path.isdir(corpus):
    for root, _, names in os.walk(corpus):
        for n in names:
            with open(os.path.join(root, n), "rb") as f:
                put("identify", n, f.read(1 << 16))
# A catalogue seed: three 16-bit lengths, the record file, "_Relation", "_DirInfo", then the
# scan-log index.
for root, _, names in os.walk(scans):
    if "config" not in names:
        continue
    with open(os.path.join(root, "config"), "rb") as f:
        index = f.read()
    for sub, _, files in os.walk(root):
        for n in files:
            if n.endswith(("_Relation", "_DirInfo")) or n.startswith(".") or n == "config":
                continue
            parts = []
            for suffix in ("", "_Relation", "_DirInfo"):
                p = os.path.join(sub, n + suffix)
                parts.append(open(p, "rb").read()[:65535] if os.path.exists(p) else b"")
            head = struct.pack("<3H", *(len(p) for p in parts))
            source = os.path.relpath(root, scans).split(os.sep)[0]
            put("catalogue", f"{source}.{n}", head + b"".join(parts) + index)
PY
for t in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/findings/$t" "$seeds/$t"
  echo "== $t for $seconds s"
  kept=()
  [ -d "fuzz/regressions/$t" ] && kept=("fuzz/regressions/$t")
  build-fuzz/fuzz/fuzz_$t "build-fuzz/corpus/$t" "$seeds/$t" "${kept[@]}" \
    -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -max_len=1048576 \
    -artifact_prefix="build-fuzz/findings/$t/" -print_final_stats=1 2>&1 | tail -12 || true
done

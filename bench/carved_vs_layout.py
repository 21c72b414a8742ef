#!/usr/bin/env python3
"""How many of the files placed in an image came back byte for byte from carving.

    carved_vs_layout.py CORPUS LAYOUT DIR [--list]

LAYOUT is the .layout.tsv written beside an image by tools/fixtures/lived_in_image.py, CORPUS
the folder its file names are relative to, DIR a folder of carved files named after their
start sector: "2048.jpg" (korvalin) or "f2048.jpg", "f2048_xyz.jpg" (PhotoRec). Every placed
file counts as identical, longer (its bytes and then more), shorter (a prefix of it), different
or missing. Prints one line per extension and a total; --list names each file that is not
identical.
"""
import argparse
import collections
import os
import re
import sys

NAME = re.compile(r"^f?(\d+)(?:_[^.]*)?\.")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("corpus")
    ap.add_argument("layout")
    ap.add_argument("dir")
    ap.add_argument("--list", action="store_true")
    args = ap.parse_args()

    found = {}
    for root, _, files in os.walk(args.dir):
        for f in files:
            m = NAME.match(f)
            if m:
                found.setdefault(int(m.group(1)), os.path.join(root, f))

    counts = collections.defaultdict(collections.Counter)
    bad = []
    with open(args.layout, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            name, ext, ends, start, size = line.rstrip("\n").split("\t")
            start = int(start)
            with open(os.path.join(args.corpus, name), "rb") as g:
                want = g.read()
            path = found.get(start)
            if path is None:
                verdict = "missing"
            else:
                with open(path, "rb") as g:
                    got = g.read()
                if got == want:
                    verdict = "identical"
                elif got.startswith(want):
                    verdict = "longer"
                elif want.startswith(got):
                    verdict = "shorter"
                else:
                    verdict = "different"
            key = f"{ext} ({ends})"
            counts[key][verdict] += 1
            if verdict != "identical":
                size_got = os.path.getsize(path) if path else 0
                bad.append(f"{verdict:9} {name} at {start}: {size_got} of {len(want)} bytes")

    kinds = ["identical", "longer", "shorter", "different", "missing"]
    total = collections.Counter()
    print(f"{'type':16} " + " ".join(f"{k:>9}" for k in kinds))
    for key in sorted(counts):
        total.update(counts[key])
        print(f"{key:16} " + " ".join(f"{counts[key][k]:9}" for k in kinds))
    print(f"{'all':16} " + " ".join(f"{total[k]:9}" for k in kinds))
    if args.list:
        print("\n".join(bad))


if __name__ == "__main__":
    sys.exit(main())

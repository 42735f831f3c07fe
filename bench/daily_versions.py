#!/usr/bin/env python3
"""Deterministic versions of a file as it changes from day to day.

usage:
  daily_versions.py base OUT SIZE SEED       random file of SIZE bytes (K, M, G allowed)
  daily_versions.py next IN OUT SEED         IN with one day's small changes: a few
                                             overwritten pieces, one insertion and
                                             one deletion (so later data shifts)
  daily_versions.py chains DIR COUNT STEPS   DIR/N/v0 .. vSTEPS for N in 0..COUNT-1:
                                             small files (8 bytes to 64 KiB), each
                                             version the last with small changes
"""
import os
import random
import sys

from make_pairs import CHUNK, parse_size, write_random


def day_changes(size, rng, pieces, longest):
    """Sorted (offset, removed, inserted) edits for a file of size bytes."""
    edits = []
    for _ in range(pieces):
        n = rng.randint(1, longest)
        at = rng.randrange(0, max(1, size - n))
        edits.append((at, n, rng.randbytes(n)))  # overwrite
    at = rng.randrange(0, size)
    edits.append((at, 0, rng.randbytes(rng.randint(1, longest))))  # insertion
    n = rng.randint(1, max(1, min(longest, size // 4)))
    edits.append((rng.randrange(0, max(1, size - n)), n, b""))  # deletion
    edits.sort(key=lambda e: e[0])
    merged = []  # edits that would overlap are dropped
    end = 0
    for at, removed, inserted in edits:
        if at >= end:
            merged.append((at, removed, inserted))
            end = at + removed
    return merged


def write_next(source, target, seed):
    rng = random.Random(seed)
    size = os.path.getsize(source)
    with open(source, "rb") as src, open(target, "wb") as out:
        position = 0
        for at, removed, inserted in day_changes(size, rng, pieces=20, longest=4096):
            while position < at:
                data = src.read(min(CHUNK, at - position))
                out.write(data)
                position += len(data)
            out.write(inserted)
            src.seek(removed, os.SEEK_CUR)
            position += removed
        while True:
            data = src.read(CHUNK)
            if not data:
                break
            out.write(data)


def changed(data, rng):
    out = bytearray()
    position = 0
    for at, removed, inserted in day_changes(len(data), rng, pieces=3, longest=64):
        out += data[position:at] + inserted
        position = at + removed
    out += data[position:]
    return bytes(out) if len(out) >= 8 else bytes(out) + rng.randbytes(8)


def write_chains(directory, count, steps):
    rng = random.Random(2026)
    for n in range(count):
        folder = os.path.join(directory, str(n))
        os.makedirs(folder, exist_ok=True)
        data = rng.randbytes(rng.choice([8, 100, 4096, rng.randint(8, 65536)]))
        for step in range(steps + 1):
            with open(os.path.join(folder, "v%d" % step), "wb") as out:
                out.write(data)
            data = changed(data, rng)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "base":
        write_random(sys.argv[2], parse_size(sys.argv[3]), int(sys.argv[4]))
    elif len(sys.argv) == 5 and sys.argv[1] == "next":
        write_next(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    elif len(sys.argv) == 5 and sys.argv[1] == "chains":
        write_chains(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()

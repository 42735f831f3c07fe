#!/usr/bin/env python3
"""Writes deterministic old/new file pairs for the creator benchmark.

usage: make_pairs.py KIND SIZE OLD NEW
KIND: edits | insertion | unrelated | zeros | repeated
SIZE: bytes of the old file (suffixes K, M, G allowed)
"""
import random
import sys

CHUNK = 16 << 20


def parse_size(text):
    scale = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    return int(text[:-1]) * scale[text[-1]] if text[-1] in scale else int(text)


def write_random(path, size, seed):
    rng = random.Random(seed)
    with open(path, "wb") as out:
        left = size
        while left:
            n = min(CHUNK, left)
            out.write(rng.randbytes(n))
            left -= n


def write_edited(old, new, size, edits, seed, insertion=0):
    """new = old with small overwrites, insertions and deletions, and
    optionally one large insertion of random bytes in the middle."""
    rng = random.Random(seed)
    spots = sorted(rng.randrange(size) for _ in range(edits))
    with open(old, "rb") as src, open(new, "wb") as out:
        at = 0
        def copy_to(end):
            nonlocal at
            while at < end:
                n = min(CHUNK, end - at)
                out.write(src.read(n))
                at += n
        middle_done = insertion == 0
        for spot in spots:
            if not middle_done and spot >= size // 2:
                copy_to(size // 2)
                out.write(rng.randbytes(insertion))
                middle_done = True
            if spot < at:
                continue
            copy_to(spot)
            kind = rng.randrange(3)
            length = rng.randrange(1, 100)
            if kind == 0:  # overwrite
                out.write(rng.randbytes(length))
                src.seek(min(size, at + length))
                at = min(size, at + length)
            elif kind == 1:  # insert
                out.write(rng.randbytes(length))
            else:  # delete
                src.seek(min(size, at + length))
                at = min(size, at + length)
        if not middle_done:
            copy_to(size // 2)
            out.write(rng.randbytes(insertion))
        copy_to(size)


def write_zeros(path, size, changes):
    """Zeros (written out, not sparse) with a few short runs of other bytes at
    spots that the seed fixes."""
    rng = random.Random(4)
    spots = {rng.randrange(size - 64): rng.randbytes(rng.randrange(1, 64)) for _ in range(changes)}
    zeros = bytes(CHUNK)
    with open(path, "wb") as out:
        left = size
        while left:
            n = min(CHUNK, left)
            out.write(zeros[:n])
            left -= n
        for spot, data in spots.items():
            out.seek(spot)
            out.write(data)


def write_repeated(path, size, block):
    rng = random.Random(7)
    unit = rng.randbytes(block)
    chunk = unit * (CHUNK // block)
    with open(path, "wb") as out:
        left = size
        while left:
            n = min(len(chunk), left)
            out.write(chunk[:n])
            left -= n


def main():
    kind, size, old, new = sys.argv[1], parse_size(sys.argv[2]), sys.argv[3], sys.argv[4]
    if kind == "edits":
        write_random(old, size, 1)
        write_edited(old, new, size, 2000, 2)
    elif kind == "insertion":
        write_random(old, size, 1)
        write_edited(old, new, size, 2000, 2, insertion=10_000_000)
    elif kind == "unrelated":
        write_random(old, size, 1)
        write_random(new, size, 3)
    elif kind == "zeros":
        # The same spots and then some: the new file is the old one with a
        # few more changes.
        write_zeros(old, size, 50)
        write_zeros(new, size, 60)
    elif kind == "repeated":
        # One 4096-byte page repeated; the new file is a little longer.
        write_repeated(old, size, 4096)
        write_repeated(new, size + 4096 * 3 + 5, 4096)
    else:
        sys.exit("unknown kind " + kind)


if __name__ == "__main__":
    main()

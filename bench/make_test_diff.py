#!/usr/bin/env python3
"""Writes a deterministic old file, a diff of copy records and literal runs,
and the new file that the diff rebuilds, for the applier benchmark.

usage: make_test_diff.py SIZE OLD NEW DIFF
SIZE: bytes of the old file (suffixes K, M, G allowed); the new file comes out
about as large.
"""
import random
import struct
import sys

CHUNK = 16 << 20
BLOCK_SIZE = 32768  # keeps a 1 GiB old file below 65535 blocks
DAY = 93


def parse_size(text):
    scale = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    return int(text[:-1]) * scale[text[-1]] if text[-1] in scale else int(text)


def copy_record(start, count):
    start_field = struct.pack("<B", start) if start < 256 else struct.pack("<H", start)
    if count <= 256:
        count_field, flags = struct.pack("<B", count - 1), 16
    else:
        count_field, flags = struct.pack("<H", count), 32
    flags |= 4 if start < 256 else 8
    return bytes([flags]) + start_field + count_field


def literal_head(count):
    if count <= 256:
        return bytes([0, count - 1])
    if count <= 65792:
        return bytes([1]) + struct.pack("<H", count - 257)
    return bytes([2]) + struct.pack("<I", count)


def xor_of_words(chunk):
    """XOR of the little-endian 32-bit words of chunk, zero-extended."""
    size = 4
    while size < len(chunk):
        size *= 2
    value = int.from_bytes(chunk, "little")
    bits = size * 8
    while bits > 32:
        bits //= 2
        value = (value & ((1 << bits) - 1)) ^ (value >> bits)
    return value


def file_crc(path):
    crc = 0
    with open(path, "rb") as f:
        while chunk := f.read(CHUNK):  # CHUNK keeps every chunk word-aligned
            crc ^= xor_of_words(chunk)
    return crc


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    size = parse_size(sys.argv[1])
    old_path, new_path, diff_path = sys.argv[2:]
    rng = random.Random(20260403)

    with open(old_path, "wb") as old:
        left = size
        while left:
            n = min(CHUNK, left)
            old.write(rng.randbytes(n))
            left -= n

    blocks = size // BLOCK_SIZE
    assert 2 <= blocks < 65535, "SIZE gives an unusable block count"
    written = 0
    with open(old_path, "rb") as old, open(new_path, "wb") as new, open(diff_path, "wb") as diff:
        diff.write(bytes([0]) + struct.pack("<HIH", DAY, size, BLOCK_SIZE))
        while written < size:
            count = rng.randint(1, min(600, blocks - 1))
            start = rng.randrange(0, blocks - count)
            diff.write(copy_record(start, count))
            old.seek(start * BLOCK_SIZE)
            left = count * BLOCK_SIZE
            while left:
                piece = old.read(min(CHUNK, left))
                new.write(piece)
                left -= len(piece)
            written += count * BLOCK_SIZE
            # Literal runs of every encoding: short, medium and long.
            literal = rng.choice((rng.randint(1, 256), rng.randint(257, 65792), rng.randint(65793, 400000)))
            data = rng.randbytes(literal)
            diff.write(literal_head(literal) + data)
            new.write(data)
            written += literal
    with open(diff_path, "ab") as diff:
        diff.write(struct.pack("<I", file_crc(new_path)))


if __name__ == "__main__":
    main()

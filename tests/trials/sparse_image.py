#!/usr/bin/env python3
"""Sparse disk images for the large-file trials, made deterministically.

  sparse_image.py make IMAGE SIZE SEED [DATA]
      A sparse file of SIZE bytes (suffixes K, M, G): holes, with regions of
      random bytes and of text-like records scattered over it, some of them
      across 2^31 and 2^32; with DATA, regions of up to 64 MiB until they
      hold about DATA bytes.
  sparse_image.py derive FROM TO SEED [APPEND [PAGES [ADDED]]]
      TO is FROM (copied with its holes) after a day of changes: PAGES
      (default 200) pages rewritten below and above 4 GiB (and across 2^31
      and 2^32), pages written into holes, a region overwritten with zeros, a
      region copied elsewhere, a file of ADDED bytes (default none) written
      into a hole, and APPEND bytes (default 3M) of new data at the end.
  sparse_image.py same A B
      Exit 0 when both files hold the same bytes, comparing only where either
      holds data (both read as zeros elsewhere); prints the first difference.
"""
import os
import random
import subprocess
import sys

PAGE = 4096
GIB = 1 << 30


def size_of(text):
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    return int(text[:-1]) * units[text[-1]] if text[-1] in units else int(text)


def records(rng, n):
    out = bytearray()
    while len(out) < n:
        out += b"row %010d name=%08x balance=%d\n" % (rng.randrange(10**9), rng.getrandbits(32), rng.randrange(10**6))
    return bytes(out[:n])


POOL = 8 << 20


def pooled(rng, pool, n):
    """n bytes of text-like records, sliced from a pool (large regions)."""
    if n <= POOL // 2:
        return records(rng, n)
    out = bytearray()
    while len(out) < n:
        at = rng.randrange(0, POOL // 2)
        out += pool[at:at + POOL // 2]
    return bytes(out[:n])


def data_regions(size, rng, data):
    """Where the image holds data: (offset, length, kind)."""
    regions = []
    for boundary in (1 << 31, 1 << 32):
        if boundary + (1 << 20) < size:
            regions.append((boundary - (512 << 10), 1 << 20, "random"))
    count = 12 + size // GIB
    largest = 4 << 20
    if data:
        largest = 64 << 20
        count = max(count, 2 * data // largest)
    for i in range(count):
        length = rng.randrange(64 << 10, largest) // PAGE * PAGE
        offset = rng.randrange(0, max(1, size - length)) // PAGE * PAGE
        regions.append((offset, length, "records" if i % 3 == 0 else "random"))
    return regions


def make(image, size, seed, data=0):
    rng = random.Random(seed)
    pool = records(rng, POOL) if data else b""
    with open(image, "wb") as f:
        f.truncate(size)
        fd = f.fileno()
        for offset, length, kind in data_regions(size, rng, data):
            content = pooled(rng, pool, length) if kind == "records" else rng.randbytes(length)
            os.pwrite(fd, content, offset)


def data_extents(fd, size):
    """The stretches [begin, end) the file system holds data for."""
    at = 0
    while at < size:
        try:
            begin = os.lseek(fd, at, os.SEEK_DATA)
        except OSError:
            return
        end = os.lseek(fd, begin, os.SEEK_HOLE)
        yield begin, end
        at = end


def derive(source, target, seed, append, pages=200, added=0):
    # cp keeps the holes and copies the data alone.
    subprocess.run(["cp", "--sparse=always", "--", source, target], check=True)
    rng = random.Random(seed)
    with open(target, "r+b") as f:
        fd = f.fileno()
        size = os.fstat(fd).st_size
        extents = list(data_extents(fd, size))

        def page_in_data():
            begin, end = rng.choice(extents)
            return begin + rng.randrange(0, max(1, (end - begin) // PAGE)) * PAGE

        # Scattered page writes, inside data and into holes, below and
        # above 4 GiB; some straddle 2^31 and 2^32.
        for _ in range(pages):
            os.pwrite(fd, rng.randbytes(PAGE), min(page_in_data(), size - PAGE))
        for _ in range(pages // 5):
            os.pwrite(fd, rng.randbytes(PAGE), rng.randrange(0, size - PAGE) // PAGE * PAGE)
        for boundary in (1 << 31, 1 << 32):
            if boundary + PAGE < size:
                os.pwrite(fd, rng.randbytes(PAGE), boundary - PAGE // 2)
                os.pwrite(fd, rng.randbytes(10), boundary - 1)
        # A region of data zeroed (a file deleted), one copied elsewhere.
        begin, end = rng.choice(extents)
        length = min(end - begin, 1 << 20)
        os.pwrite(fd, bytes(length), begin)
        begin, end = rng.choice(extents)
        length = min(end - begin, 1 << 20)
        moved = os.pread(fd, length, begin)
        os.pwrite(fd, moved, rng.randrange(0, size - length) // PAGE * PAGE + 17)
        # A file added: written into free room, as a file system would.
        if added:
            holes = [(end, begin) for (_, end), (begin, _) in zip(extents, extents[1:]) if begin - end >= added]
            if holes:
                begin, end = max(holes, key=lambda h: h[1] - h[0])
                os.pwrite(fd, records(rng, added), begin)
        # New data at the end.
        os.pwrite(fd, rng.randbytes(append), size)


def same(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        size = os.fstat(fa.fileno()).st_size
        if os.fstat(fb.fileno()).st_size != size:
            print(f"sizes differ: {size} and {os.fstat(fb.fileno()).st_size}")
            return False
        spans = sorted(list(data_extents(fa.fileno(), size)) + list(data_extents(fb.fileno(), size)))
        step = 8 << 20
        for begin, end in spans:
            for at in range(begin, end, step):
                n = min(step, end - at)
                x, y = os.pread(fa.fileno(), n, at), os.pread(fb.fileno(), n, at)
                if x != y:
                    first = next(i for i in range(n) if x[i] != y[i])
                    print(f"differ at byte {at + first}")
                    return False
    return True


def main(argv):
    if len(argv) >= 5 and argv[1] == "make":
        make(argv[2], size_of(argv[3]), int(argv[4]), size_of(argv[5]) if len(argv) > 5 else 0)
    elif len(argv) >= 5 and argv[1] == "derive":
        append = size_of(argv[5]) if len(argv) > 5 else 3 << 20
        pages = int(argv[6]) if len(argv) > 6 else 200
        added = size_of(argv[7]) if len(argv) > 7 else 0
        derive(argv[2], argv[3], int(argv[4]), append, pages, added)
    elif len(argv) == 4 and argv[1] == "same":
        return 0 if same(argv[2], argv[3]) else 1
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

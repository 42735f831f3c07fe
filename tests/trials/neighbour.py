#!/usr/bin/env python3
"""A neighbour in a shared directory, for tests/trials/races.sh: run as another user,
it plants files at the names the programs use, holds them open and reads
whatever it is let read.

usage:
  neighbour.py plant DIR SECRET   creates DIR/_ostrid.tmp, its own and private,
                                  holds it open for reading and writing and
                                  toggles its mode between 0600 and 0666 while
                                  it reads through the descriptor, until
                                  DIR/.stop appears; then writes into it.
                                  Prints "leak" when a read showed SECRET,
                                  else "clean".
  neighbour.py watch DIR          opens for reading every .morvel-*.tmp that
                                  appears in DIR until DIR/.stop appears;
                                  prints how many it could open.
"""
import os
import sys


def plant(directory, secret):
    path = os.path.join(directory, "_ostrid.tmp")
    stop = os.path.join(directory, ".stop")
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
    print("ready", flush=True)
    leaked = False
    while not os.path.exists(stop):
        os.fchmod(fd, 0o666)
        os.fchmod(fd, 0o600)
        if secret in os.pread(fd, 1 << 20, 0):
            leaked = True
    if secret in os.pread(fd, 1 << 20, 0):
        leaked = True
    # A result that is still this file would change under its owner's eyes.
    os.pwrite(fd, b"tampered by the neighbour", 0)
    os.close(fd)
    print("leak" if leaked else "clean", flush=True)


def watch(directory):
    stop = os.path.join(directory, ".stop")
    opened = set()
    while not os.path.exists(stop):
        for name in os.listdir(directory):
            if name.startswith(".morvel-") and name.endswith(".tmp") and name not in opened:
                try:
                    os.close(os.open(os.path.join(directory, name), os.O_RDONLY))
                    opened.add(name)
                except OSError:
                    pass
    print(len(opened), flush=True)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "plant":
        plant(sys.argv[2], sys.argv[3].encode())
    elif len(sys.argv) == 3 and sys.argv[1] == "watch":
        watch(sys.argv[2])
    else:
        sys.exit(__doc__)

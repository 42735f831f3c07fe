#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/: small hand-made
inputs that reach each part of a target at once, so that a short run starts
from the interesting places rather than from nothing. Rerun after changing an
input layout; files are named by content, so existing ones stay."""
import hashlib
import os
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def le16(v):
    return struct.pack('<H', v)


def le32(v):
    return struct.pack('<I', v)


def file_crc(data):
    data = data + bytes(-len(data) % 4)
    crc = 0
    for i in range(0, len(data), 4):
        crc ^= struct.unpack_from('<I', data, i)[0]
    return crc


def header(day, old_size, block_size, text=b''):
    return bytes([len(text)]) + text + le16(day) + le32(old_size) + le16(block_size)


def literal(data):
    n = len(data)
    if n <= 256:
        return bytes([0, n - 1]) + data
    if n <= 65792:
        return bytes([1]) + le16(n - 257) + data
    return bytes([2]) + le32(n) + data


def copy(count, start):
    code, fields = 0, b''
    if start < 256:
        code |= 4
        fields += bytes([start])
    else:
        code |= 8
        fields += le16(start)
    if count <= 256:
        code |= 16
        fields += bytes([count - 1])
    else:
        code |= 32
        fields += le16(count)
    return bytes([code]) + fields


def xxh128(data):
    # As xxhsum -H2 prints it (Debian package xxhash).
    with tempfile.NamedTemporaryFile() as f:
        f.write(data)
        f.flush()
        return subprocess.run(['xxhsum', '-H2', f.name], capture_output=True, check=True).stdout.split()[0]


def check_text(old, new, size=None):
    return b'XXH128 ' + xxh128(old) + b' ' + xxh128(new) + b' ' + str(len(new) if size is None else size).encode()


def save(target, data):
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    name = hashlib.sha1(data).hexdigest()
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


def patterned(n):
    # The old file fuzz_apply_diff makes for mode 2.
    return bytes(((i * 2654435761) % (1 << 32)) >> 13 & 0xFF for i in range(n))


def apply_diff_seeds():
    t = 'fuzz_apply_diff'
    old = b'AAAABBBBCCCCDDDD'
    # Mode 0: against the README's old file.
    save(t, b'\x00' + bytes.fromhex('005D0010000000040014010100027879 7A79787B01'.replace(' ', '')))
    save(t, b'\x00' + header(1, 16, 4) + le32(0))
    save(t, b'\x00' + header(1, 16, 4) + le32(1))
    save(t, b'\x00' + header(1, 16, 4, b'made by hand') + copy(4, 0) + le32(file_crc(old)))
    save(t, b'\x00' + header(1, 16, 4) + copy(2, 3) + le32(0))            # past the end
    save(t, b'\x00' + header(1, 16, 4) + bytes([0, 7]) + bytes(4) + le32(0))  # swallows the trailer
    save(t, b'\x00' + header(1, 16, 4) + bytes([3, 0]) + le32(0))         # undefined opcode
    save(t, b'\x00' + header(1, 15, 4) + le32(0))                         # wrong old size
    save(t, b'\x00' + header(1, 16, 4)[:5])                              # cut in the header
    save(t, b'\x00' + header(366, 16, 8) + bytes([36, 0]) + le16(2) + le32(file_crc(old)))
    save(t, b'\x00' + header(2, 16, 4) + bytes([24]) + le16(1) + bytes([1]) + le32(0))
    save(t, b'\x00' + header(2, 16, 4) + bytes([40]) + le16(0) + le16(4) + le32(file_crc(old)))
    save(t, b'\x00' + header(2, 16, 4) + bytes([2]) + le32(3) + b'xyz' + le32(file_crc(b'xyz')))
    big = bytes(range(256)) * 2
    save(t, b'\x00' + header(3, 16, 4) + literal(big) + le32(file_crc(big)))
    save(t, b'\x00' + header(3, 16, 65535) + bytes([40]) + le16(65535) + le16(65535) + le32(0))  # 2^31
    save(t, b'\x00' + header(3, 16, 4) + bytes([2]) + le32(0xFFFFFFFF) + le32(0))  # huge literal
    # Mode 1: the old file comes with the input.
    old1 = bytes(range(64))
    new1 = old1[16:48] + b'tail' + old1[:8]
    d = header(93, 64, 8) + copy(4, 2) + literal(b'tail') + copy(1, 0) + le32(file_crc(new1))
    save(t, b'\x01' + le16(64) + old1 + d)
    save(t, b'\x01' + le16(8) + b'12345678' + header(9, 8, 8) + copy(1, 0) + copy(1, 0) + le32(0))
    # Mode 2: the old file has the header's size.
    for block_size in (4, 12, 64, 300):
        o = patterned(1000)
        blocks = len(o) // block_size
        rebuilt = o[block_size:block_size * min(blocks, 3)] + b'!' + o[:block_size]
        d = (header(40, 1000, block_size) + copy(min(blocks, 3) - 1, 1) + literal(b'!') + copy(1, 0)
             + le32(file_crc(rebuilt)))
        save(t, b'\x02' + d)
    save(t, b'\x02' + header(40, 4096, 4) + copy(300, 700) + copy(1024, 0) + le32(0))
    save(t, b'\x02' + header(40, 4096, 0) + copy(1, 0) + le32(0))  # block size 0
    # Copies across the applier's 64000-byte pieces.
    o = patterned(200000)
    save(t, b'\x02' + header(41, 200000, 1000) + copy(150, 10) + le32(file_crc(o[10000:160000])))
    save(t, b'\x02' + header(41, 200000, 64000) + copy(3, 0) + le32(file_crc(o[:192000])))
    save(t, b'\x02' + header(41, 200000, 65535) + copy(3, 1) + le32(file_crc(o[65535:])))  # short
    # Check texts: honest, and lying about the hash or the size.
    new = b'BBBBCCCCxyz'
    body = copy(2, 1) + literal(b'xyz') + le32(file_crc(new))
    save(t, b'\x00' + header(93, 16, 4, check_text(old, new)) + body)
    save(t, b'\x00' + header(93, 16, 4, check_text(old, b'BBBBCCCCxyZ')) + body)
    save(t, b'\x00' + header(93, 16, 4, check_text(old, new, 12)) + body)
    swapped = o[4:8] + o[:4] + o[8:1000]  # the same file CRC as o[:1000]
    save(t, b'\x02' + header(42, 200000, 4, check_text(o, o[:1000])) + copy(250, 0) + le32(file_crc(swapped)))


def round_trip_seeds():
    t = 'fuzz_round_trip'

    def seed(block_size, old, new, script=False, small_base=False, base_seed=0x0123456789ABCDEF, more_flags=0,
             near_whole=None):
        flags = (1 if script else 0) | (2 if small_base else 0) | more_flags
        # near_whole=k: blocks of the old size rounded down to 4, less 4k.
        size_byte = block_size // 4 - 1 if near_whole is None else 192 + near_whole
        save(t, bytes([size_byte, flags]) + struct.pack('<Q', base_seed) + le16(len(old)) + old + new)

    seed(4, b'AAAABBBBCCCCDDDD', b'BBBBCCCCxyz')
    x, y, z = b'X' * 8, b'Y' * 8, b'Z' * 8
    seed(8, x + y + x + y + z, x + y + b'p' + z + b'q')
    seed(8, x + y + z, x + y + z)                      # identical whole blocks
    seed(8, x + y + z + b'abc', x + y + z + b'abc')    # identical with a tail
    seed(16, b'A' * 64, b'A' * 81)                     # all blocks equal
    seed(8, b'abcdefgh', b'efghabcd' + b'X')           # equal XOR CRC, other bytes
    seed(8, x + y, y + x + y)
    # Blocks that share one XOR CRC: each a 4-byte word repeated.
    words = [bytes([a, b, c, d]) for a, b, c, d in ((1, 2, 3, 4), (5, 6, 7, 8), (0, 0, 0, 1), (9, 9, 9, 9), (1, 0, 0, 0))]
    old = b''.join(w * 4 for w in words) * 3
    new = b''.join(w * 4 for w in reversed(words)) + b'.' + old[16:80]
    seed(16, old, new)
    seed(16, old, new, small_base=True, base_seed=2)
    # Zero regions and repeated blocks.
    zeros = bytearray(600)
    zeros[100:110] = b'\x01' * 10
    zeros[400:403] = b'\x02\x03\x02'
    seed(4, bytes(zeros), bytes(zeros[50:]) + bytes(20))
    seed(32, bytes(zeros), bytes(300) + b'\x07' + bytes(300))
    rep = (b'\x00\x01\x02' * 3)[:8] * 8 + (b'\x07\x08\x09' * 3)[:8] * 8
    seed(8, rep, rep[8:] + rep[:24])
    # Sizes around block boundaries.
    base = bytes(range(64))
    for n in (8, 15, 16, 17, 31, 32, 33, 63, 64, 65):
        seed(16, base, base[:n])
        seed(16, base, (base * 2)[5:5 + n])
    seed(256, base, base + base)                       # block larger than the old file
    # Blocks as large as the old file, or nearly: one or two of them.
    wide = bytes((i * 7 + i // 251) & 0xFF for i in range(3001))
    seed(0, wide, wide[1000:] + wide + b'end', near_whole=0)
    seed(0, wide, wide[:1500] + wide[1496:] + wide, near_whole=1)
    seed(0, wide, wide[1500:] + wide[:1500], near_whole=63)
    seed(4, b'12345678', b'12345678')
    # Edit scripts over a patterned old file.
    old = bytes((i * 37 + i // 13) & 0xFF for i in range(1024))
    script = (bytes([1]) + le16(3) + bytes([4]) + bytes([0]) + le16(100) + bytes([50])
              + bytes([2 + 4 * 3]) + b'LITS' + bytes([3]) + bytes([40]) + bytes([1]) + le16(0) + bytes([7])
              + bytes([3 + 4 * 9]) + bytes([20]) + bytes([1]) + le16(5) + bytes([2]))
    for block_size in (4, 8, 32, 128):
        seed(block_size, old, script, script=True)
    seed(8, old, script, script=True, small_base=True, base_seed=7)
    # Long files across the creator's read and buffer seams: old file repeated, new file behind
    # a filler (random or repeating the old file).
    seed(8, old, script, script=True, more_flags=0xE0 | 4)
    seed(16, old, old[100:900], more_flags=0xE0 | 8)
    seed(16, old, old[100:900], more_flags=0xE0 | 8 | 16, base_seed=0x5555)
    seed(4, old, script, script=True, more_flags=0xE0 | 4 | 8 | 16, base_seed=0x77777)


def names_seeds():
    def args(*a):
        save('fuzz_arguments', b'\x00'.join(a))

    args(b'a', b'b', b'c')
    args(b'-c', b'a', b'b', b'c')
    args(b'a', b'-cfoo', b'b', b'c')
    args(b'a', b'b', b'c', b'-S512')
    args(b'a', b'b', b'c', b'-s4')
    args(b'a', b'b', b'c', b'-s65532')
    args(b'a', b'b', b'c', b'-N12abc')
    args(b'a', b'b', b'c', b'-n65535')
    args(b'a', b'b', b'c', b'-S100', b'-N5')
    args(b'a', b'b', b'c', b'-N5', b'-Sx')
    args(b'a', b'-x', b'-', b'b', b'-old.dat', b'c', b'd')
    args(b'a', b'b', b'-c')
    args(b'a', b'b', b'c', b'-N0')
    args(b'a', b'b', b'c', b'-n99999999999999999999')
    args(b'a', b'b', b'c', b'-n0000000000000000000012')
    args(b'a', b'b', b'c', b'-S65533')
    args(b'a', b'b', b'c', b'-Sx', b'-N5')
    args(b'only-one')
    args(b'a' * 4095, b'b', b'c')
    args(b'a' * 4096, b'b', b'c')

    def day(d, year, name):
        save('fuzz_day_placeholder', le16(d - 1) + le16(year - 1) + name)

    for d, year, name in ((93, 2025, b'Datei.?00'), (93, 2025, b'Datei.?07'), (93, 2025, b'Dat?99.Neu'),
                          (93, 2025, b'data.?-1'), (1, 2025, b'x.?01'), (1, 2024, b'x.?01'), (5, 2101, b'x.?10'),
                          (366, 2024, b'?-9'), (10, 2025, b'? 5?'), (10, 2025, b'?+9'), (10, 2025, b'a?'),
                          (10, 2025, b'no mark'), (10, 2025, b'??07'), (10, 2025, b'?-'), (10, 2025, b'dir?/x?03')):
        day(d, year, name)

    def match(pattern, name):
        save('fuzz_wildcard', pattern + b'\x00' + name)

    for pattern, name in ((b'*.c', b'foo.c'), (b'a?c', b'abc'), (b'a*b*c', b'aXbYc'), (b'db.*', b'db.093'),
                          (b'*', b''), (b'', b''), (b'?', b''), (b'a*', b'a'), (b'*a*a*a*b', b'a' * 40),
                          (b'*', b'*x'), (b'x*', b'x*y'), (b'dir/*.?', b'dir/sub/a.b')):
        match(pattern, name)

    def geometry(option, value, old_size, new_size, small=False):
        save('fuzz_geometry', bytes([option | (8 if small else 0)]) + le16(value) + le32(old_size) + le32(new_size))

    geometry(0, 0, 47999, 100)
    geometry(0, 0, 48000, 100, small=True)
    geometry(0, 0, 2**31 - 1, 8)
    geometry(1, 0, 8, 8, small=True)
    geometry(1, 65534, 100, 100, small=True)
    geometry(2, 65528, 2**31 - 1, 100)
    geometry(2, 0, 7, 100, small=True)
    geometry(2, 4, 12, 7, small=True)


def zstd_diff_seeds():
    t = 'fuzz_zstd_diff'
    text = b'the quick brown fox jumps over the lazy dog\n' * 40
    diff = header(1, 16, 4) + copy(2, 1) + literal(b'xyz') + le32(0)

    def zstd(data, *options):
        # From the zstd program (Debian: zstd), reading a pipe unless the
        # options say otherwise: no size in the header then.
        return subprocess.run(['zstd', '-q', '-c', *options], input=data, check=True,
                              stdout=subprocess.PIPE).stdout

    def raw_frame(content, window_log=None, declared=None, block_type=0):
        descriptor = (0xC0 if declared is not None else 0) | (0 if window_log else 0x20)
        frame = le32(0xFD2FB528) + bytes([descriptor])
        if window_log:
            frame += bytes([(window_log - 10) << 3])
        if declared is not None:
            frame += struct.pack('<Q', declared)
        size = len(content) if block_type == 0 else declared
        frame += struct.pack('<I', 1 | block_type << 1 | size << 3)[:3]
        return frame + (content if block_type == 0 else content[:1])

    # Frames, read directly (0), through a stream (2), under a small bound (4).
    for data, options in ((text, ()), (diff, ('-19',)), (text, ('--no-check',)), (b'', ())):
        for mode in (0, 2, 4):
            save(t, bytes([mode]) + zstd(data, *options))
    save(t, bytes([0]) + raw_frame(b'0123456789', window_log=20))
    save(t, bytes([0]) + raw_frame(b'0123456789', declared=10))
    save(t, bytes([0]) + raw_frame(b'x', window_log=20, declared=5000, block_type=1))  # one byte repeated
    save(t, bytes([0]) + zstd(text) + zstd(text))
    save(t, bytes([0]) + le32(0x184D2A50) + le32(2) + b'hi' + zstd(text))
    # Round trips: level, flags (worker, pledged size, repeats), data.
    save(t, bytes([1, 2, 0b10]) + text)
    save(t, bytes([1, 18, 0b11]) + diff)
    save(t, bytes([1, 0, 0b11111101]) + bytes(range(256)))


if __name__ == '__main__':
    apply_diff_seeds()
    round_trip_seeds()
    names_seeds()
    zstd_diff_seeds()

#!/usr/bin/env bash
# Both programs at the size limit, with time and peak memory (GNU time %M):
#   - old and new file of 2^31 - 1 bytes (sparse: mostly holes, a few written
#     pages, the new file differing in some of them): morvel in disk mode (-C)
#     and memory mode, ostrid applying the diff, the result compared with the
#     new file byte for byte;
#   - files of 2^31 bytes refused by morvel, and a diff that would rebuild
#     2^31 bytes refused by ostrid (exit code 3).
# Targets: morvel -C under 8 MiB, memory mode under old size + 8 MiB, ostrid
# under 5 MiB. ostrid writes the whole 2 GiB result (and syncs it); the files
# are removed at the end.
#
# usage: bench/limits.sh [WORK_DIR]   (default /tmp/mo-limits)
# Needs the release build (cmake --workflow --preset release), GNU time,
# python3 and cmp.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${1:-/tmp/mo-limits}
morvel=${MORVEL:-$here/../build/release/bin/morvel}
ostrid=${OSTRID:-$here/../build/release/bin/ostrid}
[ -x "$morvel" ] && [ -x "$ostrid" ] || { echo "build first: cmake --workflow --preset release" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

largest=$(( (1 << 31) - 1 ))
failures=0
check() {  # what, condition...
  local what=$1; shift
  if "$@"; then echo "  ok: $what"; else echo "  FAILED: $what"; failures=$((failures + 1)); fi
}

# Sparse files: a few random pages over holes, the new file with some pages
# changed, one moved and its last bytes different.
python3 - "$largest" <<'EOF'
import random, sys
size = int(sys.argv[1])
rng = random.Random(31)
pages = {0: rng.randbytes(4096), size // 3: rng.randbytes(4096), size // 2: rng.randbytes(65536),
         size - 70000: rng.randbytes(8192), size - 3000: rng.randbytes(3000)}
def write(path, pages):
    with open(path, "wb") as f:
        f.truncate(size)
        for offset, data in sorted(pages.items()):
            f.seek(offset)
            f.write(data)
write("old", pages)
changed = dict(pages)
changed[12345] = rng.randbytes(4096)
changed[size // 3 + 1000] = changed.pop(size // 3)
changed[size - 100] = rng.randbytes(100)
write("new", changed)
EOF

run() {  # label, command...: prints "seconds KiB" and keeps the output in $label.out
  local label=$1; shift
  /usr/bin/time -o "$label.time" -f "%e %M" "$@" > "$label.out" || echo "exit $?" >> "$label.out"
  cat "$label.time"
}

echo "files of 2^31 - 1 = $largest bytes"
echo "| run | seconds | peak RSS MiB | target MiB |"
echo "|---|---:|---:|---:|"
read -r t m < <(run disk nice -n 10 "$morvel" old new disk.dif -C)
echo "| morvel -C | $t | $(( m / 1024 )) | 8 |"
disk_rss=$m
read -r t m < <(run memory nice -n 10 "$morvel" old new memory.dif)
echo "| morvel (memory mode) | $t | $(( m / 1024 )) | $(( largest / 1048576 + 8 )) |"
memory_rss=$m

mkdir apply
cp --sparse=always old apply/old
cp disk.dif apply/d.dif
read -r t m < <(run apply bash -c "cd apply && exec nice -n 10 '$ostrid' old new d.dif")
echo "| ostrid | $t | $(( m / 1024 )) | 5 |"
ostrid_rss=$m
echo "diff: $(stat -c %s disk.dif) bytes"

check "morvel -C exits 0" grep -q "Groesse der Diff-Datei" disk.out
check "memory mode writes the same diff" cmp -s disk.dif memory.dif
check "ostrid exits 0" grep -q " D.DIF - OK" apply.out
check "the result equals the new file" cmp -s apply/new new
check "ostrid left only the result" test "$(ls apply)" = new
check "morvel -C under 8 MiB" test "$disk_rss" -lt $(( 8 * 1024 ))
check "memory mode under old size + 8 MiB" test "$memory_rss" -lt $(( largest / 1024 + 8 * 1024 ))
check "ostrid under 5 MiB" test "$ostrid_rss" -lt $(( 5 * 1024 ))
rm -rf apply memory.dif

echo "files of 2^31 bytes"
ends_with() { [[ $1 == *"$2" ]]; }
truncate -s $(( largest + 1 )) huge
for role in old new; do
  if [ $role = old ]; then args=(huge new x.dif); else args=(old huge x.dif); fi
  out=$("$morvel" "${args[@]}" -C) && code=0 || code=$?
  check "morvel refuses the $role file of 2^31 bytes (exit $code)" test "$code" = 1
  check "  with the size message" ends_with "$out" $'\n Die Datei \'huge\' ist zu gross!\n Programm bricht mit ERRORLEVEL 1 ab.'
done

# A diff for the largest old file with one copy of 32771 blocks of 65532
# bytes: 2^31 + 65540 bytes, refused before anything is written.
python3 - "$largest" <<'EOF'
import struct, sys
size = int(sys.argv[1])
diff = struct.pack("<BHIH", 0, 93, size, 65532)
diff += bytes([36, 0]) + struct.pack("<H", 32771)  # copy 32771 blocks from block 0
diff += struct.pack("<I", 0)
open("big.dif", "wb").write(diff)
EOF
mkdir apply
cp --sparse=always old apply/old
mv big.dif apply/
out=$(cd apply && "$ostrid" old new big.dif) && code=0 || code=$?
check "ostrid refuses a diff that rebuilds 2^31 bytes or more (exit $code)" test "$code" = 3
check "  as a faulty diff" ends_with "$out" $' BIG.DIF - \n Fehlerhafte Diff-Datei: BIG.DIF'
check "  having written nothing, the old file and the diff kept" \
  test -f apply/old -a -f apply/big.dif -a ! -s apply/_ostrid.tmp

echo "$failures failed"
[ "$failures" = 0 ]

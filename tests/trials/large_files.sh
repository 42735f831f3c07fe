#!/usr/bin/env bash
# Files beyond 4 GiB, sparse as disk images are, made, applied and compared:
#   1. For each SIZE (default 5G and 64G): an image of holes and scattered
#      regions of data (tests/trials/sparse_image.py make), and its next day (pages
#      rewritten below and above 4 GiB and across 2^31 and 2^32, data written
#      into holes, a region zeroed, one copied, 3 MiB appended). morvel -z
#      makes the diff, ostrid rebuilds the new image from a copy of the old
#      one; the result must equal the new image, and take no more room on
#      the disk (du) than 1.1 times the new image. Peak RSS within 256 MiB
#      for morvel, 16 MiB for ostrid, also where the file system has less
#      free space than the new image's size (ostrid decides by what the
#      result takes with its holes, learnt by a first pass).
#   2. A chain of three diffs on an image of CHAIN_SIZE (default 4200M),
#      applied by one ostrid run that is killed at its second rename (the
#      fault shim of the test build), then run again: it must finish the
#      chain with the last image.
# Prints times, peak RSS and disk use; exits non-zero on any failure.
#
# usage: tests/trials/large_files.sh [SIZES] [CHAIN_SIZE] [WORK_DIR]
#        (default "5G 64G" 4200M, a new directory under /tmp; removed at the end)
# Needs the release build, a file system with holes, GNU time, faketime and
# python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
sizes=${1:-5G 64G}
chain_size=${2:-4200M}
work=${3:-$(mktemp -d /tmp/mo-large.XXXXXX)}
build=${BUILD:-$here/../../build/release}
morvel=$build/bin/morvel
ostrid=$build/bin/ostrid
shim=$build/tests/libfault_shim.so
python=$(command -v /usr/bin/python3 || command -v python3)
image="$python $here/sparse_image.py"
[ -x "$morvel" ] && [ -x "$ostrid" ] || { echo "build first: cmake --workflow --preset release" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
command -v faketime >/dev/null || { echo "needs faketime (apt-get install faketime)" >&2; exit 1; }
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

failed=0
fail() { echo "FAILED: $*"; failed=1; }
kib_used() { du -k -- "$1" | cut -f1; }
# Runs a command under GNU time; sets elapsed (seconds) and peak (KiB).
timed() {
  /usr/bin/time -f "%e %M" -o "$work/timing" "$@" >"$work/run.out" 2>"$work/run.err" ||
    { cat "$work/run.out" "$work/run.err"; return 1; }
  read -r elapsed peak <"$work/timing"
}

for size in $sizes; do
  rm -f old new o result d
  $image make old "$size" 1
  $image derive old new 2
  timed "$morvel" old new d -z || fail "morvel -z on $size"
  echo "$size: morvel -z ${elapsed}s, peak $((peak / 1024)) MiB, diff $(stat -c %s d) bytes"
  [ "$peak" -le $((256 * 1024)) ] || fail "morvel's peak beyond 256 MiB on $size"
  cp --sparse=always old o
  # ostrid decides by what the result takes, its holes kept: on a file
  # system with less free space than the new size it first decodes the diff
  # without writing, and applies it where the data fits.
  room=$(df --output=avail -B1 . | tail -n 1) need=$(stat -c %s new)
  [ "$room" -ge "$need" ] || echo "$size: $((room >> 30)) GiB free for $((need >> 30)) GiB nominal: a first pass decides"
  timed "$ostrid" o result d || fail "ostrid on $size"
  echo "$size: ostrid ${elapsed}s, peak $((peak / 1024)) MiB"
  [ "$peak" -le $((16 * 1024)) ] || fail "ostrid's peak beyond 16 MiB on $size"
  $image same result new || fail "the rebuilt $size image is not the new one"
  used=$(kib_used result) wanted=$(kib_used new)
  echo "$size: disk use of the rebuilt image ${used} KiB, of the new one ${wanted} KiB"
  [ "$used" -le $((wanted * 11 / 10 + 1024)) ] || fail "the rebuilt $size image takes more room than 1.1 times the new one"
  rm -f old new o result d
done

# The chain: versions 100 to 103, diffs made on days 101 to 103 of 2026.
mkdir versions chain
$image make versions/v.100 "$chain_size" 3
for day in 101 102 103; do
  $image derive "versions/v.$((day - 1))" "versions/v.$day" "$day" 1M
  faketime "$(date -d "2026-01-01 +$((day - 1)) days" +%F) 12:00:00" \
    "$morvel" "versions/v.$((day - 1))" "versions/v.$day" "chain/d.$day" -z >/dev/null ||
    fail "morvel -z for day $day"
done
cp --sparse=always versions/v.100 chain/v.100
cd chain
if [ -e "$shim" ]; then
  status=0
  (LD_PRELOAD=$shim FAULT_EVENT_CALLS=rename FAULT_EVENT_AT=2 "$ostrid" 'v.*' 'v.*' 'd.*' >/dev/null) 2>/dev/null ||
    status=$?
  [ "$status" = 137 ] || fail "the chain's first run was not killed (exit $status)"
  echo "chain: killed at its second rename, left $(ls | tr '\n' ' ')"
else
  echo "chain: no fault shim at $shim; the chain runs without a kill"
fi
timed "$ostrid" 'v.*' 'v.*' 'd.*' || fail "the chain's rerun"
echo "chain: rerun ${elapsed}s, peak $((peak / 1024)) MiB, left $(ls | tr '\n' ' ')"
[ "$(ls)" = v.103 ] || fail "the chain left more than its result"
$image same v.103 ../versions/v.103 || fail "the chain's result is not the last version"
cd ..

[ "$failed" = 0 ] && echo "large files: all passed"
exit "$failed"

#!/usr/bin/env bash
# Load test of both programs together.
#   1. One chain of 52 daily diffs on a file of SIZE (default 256M): 53
#      versions made deterministically, each with small changes (overwrites,
#      an insertion and a deletion), the diffs made by morvel under faketime on
#      52 successive days across the turn of the year (2025-11-20 to
#      2026-01-10), then a single ostrid run applies all 52 in order; the
#      result must equal the last version byte for byte.
#   2. CHAINS (default 1000) chains of 3 small diffs, each made and applied
#      back to back on dates spread over the year, each result compared with
#      its expected file.
# Prints times and peak RSS (GNU time %M); exits non-zero on any failure.
#
# usage: bench/stress.sh [SIZE] [CHAINS] [WORK_DIR]   (default 256M 1000 /tmp/mo-stress)
# Needs the release build (cmake --workflow --preset release), faketime,
# GNU time, python3 and cmp. The work directory is removed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
size=${1:-256M}
chains=${2:-1000}
work=${3:-/tmp/mo-stress}
morvel=${MORVEL:-$here/../build/release/bin/morvel}
ostrid=${OSTRID:-$here/../build/release/bin/ostrid}
# The system's interpreter when there is one: a version manager's shim can
# cost a second a call, and the chain calls it 53 times.
python=$(command -v /usr/bin/python3 || command -v python3)
versions="$here/daily_versions.py"
[ -x "$morvel" ] && [ -x "$ostrid" ] || { echo "build first: cmake --workflow --preset release" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
command -v faketime >/dev/null || { echo "needs faketime (apt-get install faketime)" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# faketime's library preloaded directly: one process per run, not two.
on_date() {  # DATE command...
  local date=$1; shift
  LD_PRELOAD='/usr/$LIB/faketime/libfaketime.so.1' FAKETIME="@$date 12:00:00" "$@"
}
day_after() { date -u -d "$1 + 1 day" +%F; }

# ---------------------------------------------------------------- 1: 52 diffs
echo "== one chain of 52 diffs on $size files"
long=$work/long
mkdir -p "$long/send" "$long/receive"
cd "$long/send"
"$python" "$versions" base today "$size" 53
cp today "$long/receive/base"
date=2025-11-20
morvel_seconds=0 morvel_rss=0 diff_bytes=0
start=$(date +%s.%N)
for step in $(seq 1 52); do
  mv today yesterday
  "$python" "$versions" next yesterday today "$step"
  on_date "$date" /usr/bin/time -o t -f "%e %M" nice -n 10 "$morvel" yesterday today 'diff.?00' > out ||
    { cat out; echo "morvel failed on $date" >&2; exit 1; }
  read -r t m < t
  morvel_seconds=$(awk -v a="$morvel_seconds" -v b="$t" 'BEGIN { print a + b }')
  if (( m > morvel_rss )); then morvel_rss=$m; fi
  date=$(day_after "$date")
done
rm yesterday
for d in diff.*; do diff_bytes=$(( diff_bytes + $(stat -c %s "$d") )); done
mv diff.* "$long/receive/"
made=$(date +%s.%N)
echo "made 53 versions and 52 diffs in $(awk -v a="$start" -v b="$made" 'BEGIN { printf "%.1f", b - a }') s;" \
  "morvel: $morvel_seconds s in all, peak RSS $(( morvel_rss / 1024 )) MiB; diffs $(( diff_bytes / 1024 )) KiB in all"

cd "$long/receive"
last_day=$(date -u -d "2026-01-10" +%j)
on_date 2026-01-10 /usr/bin/time -o t -f "%e %M" nice -n 10 "$ostrid" base 'result.*' 'diff.*' > out || true
read -r t m < t
applied=$(grep -o ' - OK' out | wc -l)
order=$(grep -o 'DIFF\.[0-9]*' out | tr '\n' ' ')
echo "ostrid: $applied diffs applied in $t s, peak RSS $(( m / 1024 )) MiB"
failures=0
if [ "$applied" = 52 ] && [ "$(ls)" = "$(printf 'out\nresult.%s\nt' "$last_day")" ] && cmp -s "result.$last_day" "$long/send/today"; then
  echo "ok: result.$last_day equals the 53rd version; order: ${order:0:40}...${order: -40}"
else
  echo "FAILED: the chain of 52"; cat out; ls -l; failures=$((failures + 1))
fi
cd "$work"
rm -rf "$long"

# -------------------------------------------------------- 2: many small chains
echo "== $chains chains of 3 small diffs"
small=$work/small
"$python" "$versions" chains "$small" "$chains" 3
start=$(date +%s.%N)
date=2025-12-30
bad=0
for n in $(seq 0 $(( chains - 1 ))); do
  cd "$small/$n"
  mkdir send receive
  cp v0 receive/base
  d=$date
  for step in 1 2 3; do
    on_date "$d" "$morvel" "v$((step - 1))" "v$step" 'send/d.?00' > /dev/null || { echo "morvel failed in chain $n"; bad=$((bad + 1)); }
    last=$d
    d=$(day_after "$d")
  done
  mv send/d.* receive/
  cd receive
  if on_date "$last" "$ostrid" base 'new.*' 'd.*' > ../out && [ "$(ls)" = "new.$(date -u -d "$last" +%j)" ] &&
     cmp -s new.* ../v3; then
    :
  else
    echo "FAILED: chain $n (made from $date)"; cat ../out; bad=$((bad + 1))
  fi
  cd "$work"
  rm -rf "$small/$n"
  date=$(date -u -d "$date + 7 days" +%F)  # chains start a week apart, round the years
done
end=$(date +%s.%N)
echo "$chains chains ($(( 3 * chains )) morvel and $chains ostrid runs) in" \
  "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s; $bad failed"
failures=$((failures + bad))

echo "$failures failed"
[ "$failures" = 0 ]

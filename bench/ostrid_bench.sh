#!/usr/bin/env bash
# Rebuilding a large file with ostrid against plainly copying the same new
# file to stable storage (cp, then sync of the copy): wall time of each, their
# ratio, and ostrid's peak resident set.
#
# usage: bench/ostrid_bench.sh [SIZE] [WORKDIR] [RUNS]
#   SIZE     old file size, suffixes K/M/G (default 1G)
#   WORKDIR  where the files go; removed afterwards (default /tmp)
#   RUNS     timed runs of each; the median is reported (default 3)
# OSTRID names the binary (default build/release/bin/ostrid). The diff
# carries a check text, as morvel writes them, unless CHECK_TEXT=0 (needs
# xxhsum, Debian package xxhash).
# Needs python3 and GNU time (/usr/bin/time, Debian package "time").
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
size=${1:-1G}
parent=${2:-/tmp}
runs=${3:-3}
ostrid=$(realpath "${OSTRID:-$here/../build/release/bin/ostrid}")
[[ -x $ostrid ]] || { echo "no ostrid at $ostrid; build the release preset first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time missing (Debian package 'time')" >&2; exit 1; }

work=$(mktemp -d "$parent/ostrid-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "generating $size old file, diff and new file in $work ..."
python3 "$here/make_test_diff.py" "$size" old new change.dif
if [[ ${CHECK_TEXT:-1} == 1 ]]; then
  text="XXH128 $(xxhsum -H2 old | cut -d' ' -f1) $(xxhsum -H2 new | cut -d' ' -f1) $(stat -c %s new)"
  { printf "\\$(printf %03o ${#text})%s" "$text"; tail -c +2 change.dif; } >change.text && mv change.text change.dif
  echo "check text: $text"
fi
echo "old $(stat -c %s old) bytes, new $(stat -c %s new) bytes, diff $(stat -c %s change.dif) bytes"
sync

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

cp_times=() ostrid_times=() ostrid_rss=() ostrid_cpu=()
for ((run = 1; run <= runs; run++)); do
  rm -f copy && sync
  cp_times+=("$(/usr/bin/time -f %e sh -c 'cp new copy && sync copy' 2>&1 >/dev/null | tail -1)")
  rm -f copy

  # ostrid consumes its old file and diff: hand it links, the originals stay.
  rm -f rebuilt && ln -f old old.run && ln -f change.dif change.run && sync
  /usr/bin/time -o ostrid.time -f '%e %M %U %S' "$ostrid" old.run rebuilt change.run >ostrid.out
  grep -q ' - OK$' ostrid.out || { cat ostrid.out; echo "ostrid failed" >&2; exit 1; }
  cmp -s rebuilt new || { echo "ostrid rebuilt a different file" >&2; exit 1; }
  read -r seconds rss user system <ostrid.time
  cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.2f", u + s }')
  ostrid_times+=("$seconds") ostrid_rss+=("$rss") ostrid_cpu+=("$cpu")
  echo "run $run: cp+sync ${cp_times[-1]} s, ostrid $seconds s ($cpu s CPU), ostrid peak RSS $rss KiB"
done

cp_s=$(printf '%s\n' "${cp_times[@]}" | median)
ostrid_s=$(printf '%s\n' "${ostrid_times[@]}" | median)
rss_max=$(printf '%s\n' "${ostrid_rss[@]}" | sort -n | tail -1)
echo
echo "median of $runs runs, $size:"
echo "  cp + sync     ${cp_s} s"
echo "  ostrid        ${ostrid_s} s ($(printf '%s\n' "${ostrid_cpu[@]}" | median) s CPU)"
echo "  ratio         $(awk -v a="$ostrid_s" -v b="$cp_s" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')x (target <= 2)"
echo "  ostrid RSS    ${rss_max} KiB peak (target < 5120)"

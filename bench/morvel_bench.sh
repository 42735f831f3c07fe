#!/usr/bin/env bash
# Creator benchmark: speed and peak memory of morvel in memory mode and disk
# mode (-C) on generated pairs, beside the time of just reading what must be
# read (cat old new new > /dev/null) on the same cached files.
#
# usage: bench/morvel_bench.sh [SIZE] [DATA_DIR]
#   SIZE      old file size for every kind but "unrelated" (default 1G);
#             "unrelated" uses a quarter of it
#   DATA_DIR  where the generated pairs live (default /tmp/morvel-bench);
#             pairs are made once and reused
# Needs the release build (cmake --workflow --preset release) and GNU time.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
size=${1:-1G}
data=${2:-/tmp/morvel-bench}
morvel=${MORVEL:-$here/../build/release/bin/morvel}
ostrid=${OSTRID:-$here/../build/release/bin/ostrid}
[ -x "$morvel" ] || { echo "build first: cmake --workflow --preset release" >&2; exit 1; }
command -v /usr/bin/time >/dev/null || { echo "needs GNU time (apt-get install time)" >&2; exit 1; }
mkdir -p "$data"

quarter() {  # SIZE / 4, keeping the suffix
  local n=${1%[KMG]} s=${1##*[0-9]}
  if (( n % 4 == 0 )); then echo "$((n / 4))$s"; else echo "$((n * 256))${s/G/M}"; fi
}

seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }

echo "| case | new MiB | read s | memory s | memory MB/s | memory x read | memory RSS MiB | disk s | disk MB/s | disk x read | disk RSS MiB | diff MiB |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
for kind in edits insertion unrelated zeros repeated; do
  s=$size
  [ "$kind" = unrelated ] && s=$(quarter "$size")
  old=$data/$kind-$s.old new=$data/$kind-$s.new
  [ -f "$new" ] || python3 "$here/make_pairs.py" "$kind" "$s" "$old" "$new"
  cat "$old" "$new" > /dev/null  # warm the cache
  read_s=$(seconds sh -c "cat '$old' '$new' '$new' > /dev/null")
  new_bytes=$(stat -c %s "$new")
  cells=""
  for mode in memory disk; do
    flag=(); [ $mode = disk ] && flag=(-C)
    out=$(/usr/bin/time -f "TIME %e %M" "$morvel" "$old" "$new" "$data/$kind.$mode.dif" "${flag[@]}" 2>&1)
    t=$(awk '/^TIME/ {print $2}' <<<"$out") rss=$(awk '/^TIME/ {print $3}' <<<"$out")
    cells+=$(awk -v b="$new_bytes" -v t="$t" -v r="$read_s" -v m="$rss" \
      'BEGIN { printf " %.2f | %.0f | %.1f | %.1f |", t, (t > 0 ? b / t / 1e6 : 0), (r > 0 ? t / r : 0), m / 1024 }')
  done
  cmp -s "$data/$kind.memory.dif" "$data/$kind.disk.dif" || { echo "memory and disk mode differ on $kind" >&2; exit 1; }
  awk -v k="$kind" -v n="$new_bytes" -v r="$read_s" -v c="$cells" -v d="$(stat -c %s "$data/$kind.disk.dif")" \
    'BEGIN { printf "| %s | %.0f | %.2f |%s %.1f |\n", k, n / 1048576, r, c, d / 1048576 }'
  if [ -x "$ostrid" ] && [ "${VERIFY:-1}" = 1 ]; then
    work=$(mktemp -d "$data/verify.XXXXXX")
    cp "$old" "$work/old" && cp "$data/$kind.disk.dif" "$work/d.dif"
    (cd "$work" && "$ostrid" old new d.dif > /dev/null) && cmp -s "$work/new" "$new" || { echo "rebuild of $kind failed" >&2; exit 1; }
    rm -rf "$work"
  fi
  rm -f "$data/$kind.memory.dif" "$data/$kind.disk.dif"
done

#!/usr/bin/env bash
# Race trials against a neighbour in a shared directory, bounded in time
# (about half a minute). Two users share a directory that both may write:
#   1. The neighbour plants _ostrid.tmp, its own, holds it open and toggles
#      its mode between 0600 and 0666 while a user runs ostrid on a private
#      file: RUNS runs. ostrid must refuse the planted file every time, and
#      nothing of the new version may be read through the neighbour's
#      descriptor, nor the result be the neighbour's file.
#   2. The neighbour watches for morvel's temporary diffs and opens what it
#      can while root runs morvel WATCHED times, replacing a private diff:
#      it must open none.
# Needs root (to play both users with setpriv), python3 and the release
# build; skipped without root.
#
# usage: tests/trials/races.sh [RUNS] [WATCHED] [WORK_DIR]   (default 200 300, a new directory under /tmp)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
runs=${1:-200}
watched=${2:-300}
morvel=${MORVEL:-$here/../../build/release/bin/morvel}
ostrid=${OSTRID:-$here/../../build/release/bin/ostrid}
python=$(command -v /usr/bin/python3 || command -v python3)
user=4000 neighbour=65534
as_user() { setpriv --reuid="$user" --regid="$user" --clear-groups "$@"; }
as_neighbour() { setpriv --reuid="$neighbour" --regid="$neighbour" --clear-groups "$@"; }
if [ "$(id -u)" != 0 ]; then
  echo "races: playing two users needs root; skipped"
  exit 0
fi
[ -x "$morvel" ] && [ -x "$ostrid" ] || { echo "build first: cmake --workflow --preset release" >&2; exit 1; }
if ! as_user test -x "$ostrid" || ! as_neighbour test -r "$here/neighbour.py"; then
  echo "races: the programs are out of other users' reach here (a private directory above them); skipped"
  exit 0
fi
work=${3:-$(mktemp -d /tmp/mo-races.XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
chmod 0755 "$work"
shared=$work/shared
failures=0

# The versions: the new one carries a secret that only its owner may read.
secret=$(head -c 16 /dev/urandom | od -An -tx1 | tr -d ' \n')
head -c 262144 /dev/urandom > "$work/v0"
{ head -c 131072 "$work/v0"; printf 'secret %s' "$secret"; head -c 65536 /dev/urandom; } > "$work/v1"
(cd "$work" && "$morvel" v0 v1 d.1 > /dev/null)

# ------------------------------------------------------ 1: planted and toggled
echo "== $runs runs of ostrid against a planted temporary file whose mode toggles"
start=$(date +%s.%N)
refused=0 applied=0 leaks=0 bad=0
for n in $(seq 1 "$runs"); do
  rm -rf "$shared"
  mkdir "$shared"
  chmod 0777 "$shared"
  install -o "$user" -g "$user" -m 0600 "$work/v0" "$shared/data.000"
  install -o "$user" -g "$user" -m 0600 "$work/d.1" "$shared/d.1"
  rm -f "$work/neighbour"
  as_neighbour "$python" "$here/neighbour.py" plant "$shared" "$secret" > "$work/neighbour" &
  neighbour_pid=$!
  until grep -q ready "$work/neighbour" 2>/dev/null; do
    kill -0 "$neighbour_pid" 2>/dev/null || { echo "FAILED: the neighbour did not start"; exit 1; }
    sleep 0.01
  done
  set +e
  (cd "$shared" && as_user "$ostrid" data.000 'data.*' 'd.*' > "$work/out")
  code=$?
  set -e
  touch "$shared/.stop"
  wait "$neighbour_pid" || true
  verdict=$(tail -n 1 "$work/neighbour")
  [ "$verdict" = clean ] || { leaks=$((leaks + 1)); echo "FAILED: run $n: the new version was read through the planted file"; }
  result=$(ls "$shared" | grep '^data\.[0-9]' || true)
  if [ "$code" = 1 ] && [ "$result" = data.000 ] && cmp -s "$shared/data.000" "$work/v0"; then
    refused=$((refused + 1))
  elif [ "$code" = 0 ] && [ "$result" != data.000 ] && cmp -s "$shared/$result" "$work/v1" &&
       [ "$(stat -c '%u %a' "$shared/$result")" = "$user 600" ]; then
    applied=$((applied + 1))
  else
    bad=$((bad + 1))
    echo "FAILED: run $n: exit code $code"; cat "$work/out"; ls -ln "$shared"
  fi
done
end=$(date +%s.%N)
echo "$runs runs in $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s: refused $refused," \
  "applied to a file of its own $applied, leaks $leaks, wrong $bad"
failures=$((failures + leaks + bad))

# -------------------------------------------------- 2: morvel's temporary diff
echo "== $watched runs of morvel replacing a private diff, watched by the neighbour"
rm -rf "$shared"
mkdir "$shared"
chmod 0777 "$shared"
cp "$work/v0" "$shared/old"
cp "$work/v1" "$shared/new"
install -m 0600 "$work/d.1" "$shared/x.dif"
start=$(date +%s.%N)
rm -f "$work/neighbour"
as_neighbour "$python" "$here/neighbour.py" watch "$shared" > "$work/neighbour" &
watcher_pid=$!
for n in $(seq 1 "$watched"); do
  (cd "$shared" && "$morvel" old new x.dif > "$work/out") || { echo "FAILED: morvel run $n"; cat "$work/out"; failures=$((failures + 1)); }
done
touch "$shared/.stop"
wait "$watcher_pid" || true
opened=$(tail -n 1 "$work/neighbour")
end=$(date +%s.%N)
mode=$(stat -c %a "$shared/x.dif")
echo "$watched runs in $(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }') s: the neighbour opened" \
  "$opened temporary diffs; the diff's mode $mode"
[ "$opened" = 0 ] && [ "$mode" = 600 ] || failures=$((failures + 1))

echo "$failures failed"
[ "$failures" = 0 ]

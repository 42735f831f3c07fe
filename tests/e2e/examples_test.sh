#!/usr/bin/env bash
# The examples of docs/examples, run as an administrator would run them: a
# sender's daily job for four days, the diffs carried to a receiver that
# was down for three of them, and its job applying them all, signed, in
# order; a diff signed by another key stops the receiver with nothing
# changed. Then the cron file and the systemd units name the scripts and
# settings that exist.
#   tests/e2e/examples_test.sh EXAMPLES_DIR BIN_DIR   (docs/examples and the
#   built programs, or the installed examples and /usr/bin)
set -euo pipefail
examples=$1
export PATH="$2:$PATH"
fail() { echo "examples test: FAILED: $*" >&2; exit 1; }

# In memory where there is room: every run makes its files durable, and
# syncs to a disk would be the most of this test's time.
work=$(mktemp -d -p "$([ -w /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")")
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir export state outbox inbox db keys
morvel --keygen keys/site >/dev/null
morvel --keygen keys/other >/dev/null
export EXPORT=$work/export/db.sqlite STATE=$work/state OUTBOX=$work/outbox KEY=$work/keys/site.key
export INBOX=$work/inbox DB=$work/db/db.sqlite PUB=$work/keys/site.pub

# A database of 1 MiB whose pages change a little every day.
next_day() {
  for _ in 1 2 3 4 5 6 7 8; do
    dd if=/dev/urandom of="$EXPORT" bs=4096 count=1 seek=$((RANDOM % 256)) conv=notrunc status=none
  done
}

# Day 1: the first run keeps the copy; the receiver gets the export in full.
head -c 1M /dev/urandom >"$EXPORT"
DAY=1 sh "$examples/sender.sh" 2>/dev/null
cp "$EXPORT" "$DB"
# Days 2 to 4: a diff a day, silent; the receiver is down.
for day in 2 3 4; do
  next_day
  output=$(DAY=$day sh "$examples/sender.sh" 2>&1)
  [ -z "$output" ] || fail "the sender printed on day $day: $output"
done
[ "$(ls outbox)" = $'db-diff.002\ndb-diff.003\ndb-diff.004' ] || fail "the outbox holds: $(ls outbox)"
mv outbox/* inbox/
# One diff the sender did not sign: the receiver applies nothing.
cp "$DB" before
DAY=5 MORVEL=morvel KEY=$work/keys/other.key OUTBOX=$work/inbox sh "$examples/sender.sh"
status=0
sh "$examples/receiver.sh" >/dev/null 2>&1 || status=$?
[ "$status" = 3 ] || fail "a diff of another key gave exit code $status, not 3"
cmp -s "$DB" before || fail "the receiver changed the database for a diff of another key"
rm inbox/db-diff.005 before
# The receiver is back: three days applied at once, in silence.
output=$(sh "$examples/receiver.sh" 2>&1) || fail "the receiver failed: $output"
[ -z "$output" ] || fail "the receiver printed: $output"
cmp -s "$DB" "$EXPORT" || fail "the receiver's database is not day 4's export"
[ -z "$(ls inbox)" ] || fail "diffs left in the inbox: $(ls inbox)"
# Nothing arrived: nothing to do, and nothing said.
output=$(sh "$examples/receiver.sh" 2>&1) || fail "the receiver failed without diffs: $output"
[ -z "$output" ] || fail "the receiver printed without diffs: $output"

# The cron file and the units run the scripts with their settings.
for setting in EXPORT KEY; do grep -q "$setting=" "$examples/morvel-ostrid.cron" || fail "cron: no $setting"; done
grep -q 'ExecStart=/usr/local/bin/morvel-send$' "$examples/morvel-send.service" || fail "morvel-send.service"
grep -q 'ExecStart=/usr/local/bin/ostrid-receive$' "$examples/ostrid-receive.service" || fail "ostrid-receive.service"
for unit in morvel-send ostrid-receive; do
  grep -q '^OnCalendar=' "$examples/$unit.timer" || fail "$unit.timer has no OnCalendar"
  for setting in $(grep -o 'Environment=[A-Z]*' "$examples/$unit.service" | cut -d= -f2); do
    grep -q ": \"\${$setting:=" "$examples/$([ $unit = morvel-send ] && echo sender || echo receiver).sh" \
      || fail "$unit.service sets $setting, which its script does not take"
  done
done
echo "examples test: OK"

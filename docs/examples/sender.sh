#!/bin/sh
# The sender's daily job: the diff of today's export of a database against
# the copy sent yesterday, signed, into the outbox that the receiver fetches
# from (by rsync, scp or a shared directory: outside this script). Quiet
# when all goes well, so that cron mails only what went wrong.
#
# Once, before the first run: `morvel --keygen /etc/morvel/site` (the secret
# key stays here, site.pub goes to the receiver), and the export sent in full
# to the receiver. The first run only keeps its copy.
#
# Settings, from the environment (a systemd unit's Environment=, or cron):
set -eu
: "${EXPORT:=/srv/export/db.sqlite}"  # today's export, written before this job runs
: "${STATE:=/var/lib/morvel-send}"    # the copy of the export sent last, kept here
: "${OUTBOX:=/srv/outbox}"            # where the day's diff goes: db-diff.NNN
: "${KEY:=/etc/morvel/site.key}"      # the secret key that signs every diff
: "${DAY:=}"                          # the day (1-366) the diff is for; empty: today's
: "${MORVEL:=morvel}"

mkdir -p "$STATE" "$OUTBOX"
if [ ! -e "$STATE/db.sent" ]; then
  cp "$EXPORT" "$STATE/db.sent.new"
  mv "$STATE/db.sent.new" "$STATE/db.sent"
  echo "sender: first run, $EXPORT kept as the copy sent; send it to the receiver in full once" >&2
  exit 0
fi
# A job that starts after midnight makes the diff of the day before: DAY
# says which, and names the diff after it ("?00" is that day, three digits).
"$MORVEL" -q -z "-k$KEY" ${DAY:+"-d$DAY"} "$STATE/db.sent" "$EXPORT" "$OUTBOX/db-diff.?00"
# Only a diff that was written makes the export the copy sent.
cp "$EXPORT" "$STATE/db.sent.new"
mv "$STATE/db.sent.new" "$STATE/db.sent"

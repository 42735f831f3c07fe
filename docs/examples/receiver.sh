#!/bin/sh
# The receiver's daily job: every diff that has arrived in the inbox, in the
# order of the days they were made on (December's before January's), applied
# to the database in place, and only those that the sender signed. A day
# missed or a receiver down for days: the next run applies all that came.
# Quiet when all goes well, so that cron mails only what went wrong; after a
# crash or kill the same command finishes the chain.
#
# Once: site.pub from the sender, and the sender's first export as DB.
#
# Settings, from the environment (a systemd unit's Environment=, or cron):
set -eu
: "${INBOX:=/srv/inbox}"            # where the diffs arrive: db-diff.NNN
: "${DB:=/srv/db/db.sqlite}"        # the database, updated in place
: "${PUB:=/etc/morvel/site.pub}"    # the sender's public key
: "${OSTRID:=ostrid}"

# Nothing arrived, and no run left a step half done: nothing to do.
if ! ls "$INBOX"/db-diff.* >/dev/null 2>&1 && [ ! -e "$(dirname "$DB")/_ostrid.tmp" ]; then
  exit 0
fi
# Each diff is looked at before the first step: one that the key did not
# sign stops the run with nothing changed (exit code 3). The applied diffs
# are deleted; the result replaces DB only once it is checked and on disk.
exec "$OSTRID" -q "-k$PUB" "$DB" "$DB" "$INBOX/db-diff.*"

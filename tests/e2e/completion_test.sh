#!/usr/bin/env bash
# The bash completions (completions/) against the programs: every long
# option that a program's --help names is offered, and nothing else; a
# name that takes a value is offered with its "="; letters and file names
# complete.
#   tests/e2e/completion_test.sh SOURCE_DIR MORVEL OSTRID
set -euo pipefail
source_dir=$1
fail() { echo "completion test: FAILED: $*" >&2; exit 1; }

# COMPREPLY for the words given, the last one being completed.
complete_words() {
  local function=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  "$function"
  printf '%s\n' "${COMPREPLY[@]}" | sort
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
touch db.092 db.093 site.key site.pub

for program in morvel ostrid; do
  # shellcheck disable=SC1090
  source "$source_dir/completions/$program"
  binary=$2
  [ "$program" = ostrid ] && binary=$3
  # The long names the help shows, with "=" where they take a value.
  help=$("$binary" --help)
  named=$(grep -oE -- '--[a-z][a-z-]*(=|\[=)?' <<<"$help" | sed 's/\[=$/=/' | sort -u)
  offered=$(complete_words "_$program" "$program" --)
  # --zstd is offered bare and with its level.
  [ "$program" = morvel ] && named=$(printf '%s\n' "$named" --zstd | sort -u)
  [ "$offered" = "$named" ] || fail "$program: the completion offers"$'\n'"$offered"$'\n'"but --help names"$'\n'"$named"
  [ "$(complete_words "_$program" "$program" --qu)" = "--quiet" ] || fail "$program: --qu does not complete to --quiet"
  [ "$(complete_words "_$program" "$program" --key=site.p)" = "--key=site.pub" ] || fail "$program: --key=FILE"
  [ "$(complete_words "_$program" "$program" -ksite.k)" = "-ksite.key" ] || fail "$program: -kFILE"
  [ "$(complete_words "_$program" "$program" "db.09")" = $'db.092\ndb.093' ] || fail "$program: file names"
  [ -n "$(complete_words "_$program" "$program" -)" ] || fail "$program: no letters offered"
done
echo "completion test: OK"

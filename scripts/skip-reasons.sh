#!/usr/bin/env bash
# Prints why CTest skipped entries, from the log of its last run, which
# CTest itself shows nobody: each "interop: skipped: " line once, in the
# entries' order rather than the order they ended in, so that a fixture's
# reason comes first and the entries that needed it follow it.
#   skip-reasons.sh LAST_TEST_LOG
set -euo pipefail
log=$1
[[ -f $log ]] || exit 0
# An entry's block begins "N/M Test: name", N its place in the list.
awk '/^[0-9]+\/[0-9]+ Test: / { entry = $1 + 0 }
     /^interop: skipped: / { print entry "\t" $0 }' "$log" |
  sort -s -n -k1,1 | cut -f2- | awk '!seen[$0]++'

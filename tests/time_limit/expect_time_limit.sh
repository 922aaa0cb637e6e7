#!/usr/bin/env bash
# Runs the hanging probe: its slow tests pass, the hung one is named and ends it with status 1.
set -uo pipefail
out=$("$1" 2>&1)
status=$?
printf '%s\n' "$out"
fail() {
  echo "expect_time_limit: $1" >&2
  exit 1
}
[ "$status" -eq 1 ] || fail "status $status, not 1"
[ "$(grep -c '^\[       OK \] Probe.Slow' <<<"$out")" -eq 3 ] ||
  fail "the slow tests did not all pass"
grep -qx 'Probe.Hangs exceeded its time limit of 4 s' <<<"$out" || fail "no message for Probe.Hangs"

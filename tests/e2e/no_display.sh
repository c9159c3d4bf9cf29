#!/usr/bin/env bash
# Without any display the program must say so and how to run it, and end with status 1
# instead of Qt's abort.
set -uo pipefail
program=${1:?usage: no_display.sh <tavik>}
output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" 2>&1)
status=$?
fail() { printf 'no_display: FAILED: %s\n--- output ---\n%s\n' "$1" "$output" >&2; exit 1; }
[[ $status -eq 1 ]] || fail "status $status, expected 1"
grep -q 'no display' <<<"$output" || fail "the message does not say that no display was found"
grep -q 'xvfb-run -a' <<<"$output" || fail "the message does not show how to run under Xvfb"
echo "no_display: passed"

#!/bin/sh
# tavik --history DB with no archive at DB: the path named on stderr, exit status 1.
tavik=$1
missing=$2
out=$("$tavik" --history "$missing" 2>&1)
status=$?
[ "$status" -eq 1 ] || { echo "exit status $status, wanted 1: $out"; exit 1; }
printf '%s\n' "$out" | grep -F "tavik: no archive at $missing" || { echo "unexpected message: $out"; exit 1; }

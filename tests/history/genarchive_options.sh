#!/bin/sh
# tavik-history-genarchive with an option instead of a path: --help and -h print the usage
# and exit 0, any other option is an error (exit 2); neither makes an archive of that name.
# An archive is made once: a second run on the same path says so and leaves it as it is.
genarchive=$1
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 1
for case in "--help 0 usage:" "-h 0 usage:" "--count 2 unknown option"; do
    set -- $case
    option=$1 want=$2
    shift 2
    text=$*
    out=$("$genarchive" "$option" 2>&1)
    status=$?
    [ "$status" -eq "$want" ] || { echo "$option: exit status $status, wanted $want: $out"; exit 1; }
    printf '%s\n' "$out" | grep -qF "$text" || { echo "$option: no \"$text\" in: $out"; exit 1; }
    [ -z "$(ls -A)" ] || { echo "$option: made files: $(ls -A)"; exit 1; }
done
out=$("$genarchive" year.sqlite 5 2>&1) || { echo "making 5 frames failed: $out"; exit 1; }
printf '%s\n' "$out" | grep -qF "year.sqlite: 5 generated frames" || { echo "not told what was made: $out"; exit 1; }
cp year.sqlite first.sqlite
out=$("$genarchive" year.sqlite 7 2>&1)
status=$?
[ "$status" -eq 1 ] || { echo "a second run on year.sqlite: exit status $status, wanted 1: $out"; exit 1; }
printf '%s\n' "$out" | grep -qF "year.sqlite exists and is left as it is" || { echo "not told: $out"; exit 1; }
cmp -s year.sqlite first.sqlite || { echo "the archive made first was changed"; exit 1; }

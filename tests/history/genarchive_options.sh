#!/bin/sh
# tavik-history-genarchive with an option instead of a path: --help and -h print the usage
# and exit 0, any other option is an error (exit 2); neither makes an archive of that name.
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

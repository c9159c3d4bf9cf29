#!/usr/bin/env bash
# What tavik does with its command line: Qt's own options pass, --history [DB] opens the
# history window alone, and anything else is ignored as it always was, but said, with what
# to do instead.
set -uo pipefail
program=$(realpath "${1:?usage: command_line.sh <tavik>}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
missing="$work/no-such-archive.sqlite"

failures=0
check() {
    local expected_status=$1 expected=$2
    shift 2
    local output status
    # The window itself runs until timeout ends it (124).
    output=$(cd "$work" && QT_QPA_PLATFORM=offscreen timeout 5 "$program" "$@" 2>&1)
    status=$?
    if [[ $status -ne $expected_status ]] || ! grep -qF -- "$expected" <<<"$output"; then
        printf 'command_line: FAILED: tavik %s: status %s (wanted %s), output:\n%s\n' \
            "$*" "$status" "$expected_status" "$output" >&2
        failures=$((failures + 1))
    fi
}

check 124 "tavik: unknown option --bogus ignored; see tavik --help" --bogus
check 124 "tavik: unknown option -x ignored; see tavik --help" -x
check 124 "or decode them with tavik-decode pass.txt" pass.txt
check 1 "tavik: extra ignored: the window opens no files" --history "$missing" extra
check 1 "tavik: no archive at $missing" -style fusion --history "$missing"
check 0 "Usage: tavik [--history [DB]]" --bogus --help
[[ $failures -eq 0 ]] || exit 1
echo "command_line: passed"

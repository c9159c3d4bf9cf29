#!/usr/bin/env bash
# Without a display it can use the program must say so and how to run it, and end with
# status 1 instead of Qt's abort: when no display is named, and when the one named cannot
# be reached (an X server that has gone, a DISPLAY left over from another session).
set -uo pipefail
program=${1:?usage: no_display.sh <tavik>}

# A display number no X server listens on.
unused_display() {
    local n
    for ((n = 240; n < 400; n++)); do
        if [[ ! -e /tmp/.X11-unix/X$n && ! -e /tmp/.X$n-lock ]]; then
            echo ":$n"
            return
        fi
    done
    echo ":399"
}

check() {
    local name=$1 expected=$2
    shift 2
    local output status
    output=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" "$program" 2>&1)
    status=$?
    fail() { printf 'no_display: FAILED (%s): %s\n--- output ---\n%s\n' "$name" "$1" "$output" >&2; exit 1; }
    [[ $status -eq 1 ]] || fail "status $status, expected 1"
    grep -q "$expected" <<<"$output" || fail "the message does not say: $expected"
    grep -q 'xvfb-run -a' <<<"$output" || fail "the message does not show how to run under Xvfb"
    if grep -q 'Reinstalling the application' <<<"$output"; then
        fail "Qt's advice to reinstall is no help here"
    fi
}

check "no display" 'no display'
unreachable=$(unused_display)
check "unreachable display" "cannot open the display $unreachable" DISPLAY="$unreachable"
echo "no_display: passed"

#!/usr/bin/env bash
# make run: opens the window program from a build directory, or explains why it cannot.
set -euo pipefail
build=${1:-build}
program="$build/tavik"

if [[ ! -x "$program" ]]; then
    echo "run: $program was not built (is Qt 6 installed? see scripts/install-deps.sh)" >&2
    exit 1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    cat >&2 <<MSG
run: no display here (DISPLAY and WAYLAND_DISPLAY are not set), so the window cannot open.
run: on a desktop session, run "make run" again there.
run: on a headless machine, the program still runs on a virtual X server (you will not see it):
run:     xvfb-run -a $program
run: and "ctest --test-dir $build -R e2e" drives it there end to end, leaving screenshots in
run:     $build/tests/e2e/artifacts/
MSG
    exit 1
fi
exec "$program" "${@:2}"

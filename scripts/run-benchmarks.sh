#!/usr/bin/env bash
# Runs every benchmark program of the build directory (five repetitions each, JSON) and
# prints one table: benchmark, median, target, met. The JSON files stay in
# BUILD/bench-results for a closer look. Exits 1 when a target is missed or a benchmark
# could not run.
set -uo pipefail
build=${1:-build}
shopt -s nullglob
benches=()
for bench in "$build"/bench_*; do
    [[ -f "$bench" && -x "$bench" ]] && benches+=("$bench")
done
if [[ ${#benches[@]} -eq 0 ]]; then
    echo "run-benchmarks: no benchmark programs in $build" >&2
    exit 1
fi
results="$build/bench-results"
rm -rf "$results"
mkdir -p "$results"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

failed=0
for bench in "${benches[@]}"; do
    name=$(basename "$bench")
    echo "run-benchmarks: $name ..." >&2
    if ! "$bench" --benchmark_repetitions=5 --benchmark_format=json >"$results/$name.json" 2>"$results/$name.log"; then
        echo "run-benchmarks: $name failed; see $results/$name.log" >&2
        failed=1
    fi
done
# The start-up ratio once more against a real X server: there both windows also pay for
# the connection and the server's window, as on a desktop. This run holds the start-up
# target; the offscreen figures above are for information.
if [[ -x "$build/bench_window" ]]; then
    if ! command -v xvfb-run >/dev/null 2>&1; then
        echo "run-benchmarks: xvfb-run is missing (scripts/install-deps.sh installs it); the start-up target cannot be measured" >&2
        failed=1
    else
        echo "run-benchmarks: bench_window start-up under Xvfb ..." >&2
        if ! QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bench_window" \
                --benchmark_filter=BM_StartupRatio --benchmark_repetitions=5 --benchmark_format=json \
                >"$results/bench_window_xvfb.json" 2>"$results/bench_window_xvfb.log"; then
            echo "run-benchmarks: start-up under Xvfb failed; see $results/bench_window_xvfb.log" >&2
            failed=1
        fi
    fi
fi
echo
python3 "$(dirname "$0")/bench_table.py" "$results"/*.json || failed=1
exit $failed

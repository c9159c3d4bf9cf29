#!/usr/bin/env bash
# Runs every benchmark of the build directory and prints the medians of five runs.
set -euo pipefail
build=${1:-build}
shopt -s nullglob
benches=("$build"/bench_*)
if [[ ${#benches[@]} -eq 0 ]]; then
    echo "run-benchmarks: no benchmark programs in $build" >&2
    exit 1
fi
for bench in "${benches[@]}"; do
    [[ -x "$bench" && -f "$bench" ]] || continue
    echo "== $(basename "$bench")"
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$bench" --benchmark_repetitions=5 \
        --benchmark_report_aggregates_only=true 2>&1 | grep -E '^(Benchmark|-+$|.*_median)' || true
done

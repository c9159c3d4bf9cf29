#!/usr/bin/env bash
# Builds and runs the libFuzzer targets of fuzz/.
#
#   scripts/fuzz.sh build              configure (clang) and build every target
#   scripts/fuzz.sh regress [RUNS]     each target over its corpus, then RUNS runs (2000)
#   scripts/fuzz.sh run [SECONDS] [TARGET...]
#                                      each target for SECONDS (600), one after the other;
#                                      final stats go to $FUZZ_BUILD/summary.txt
#
# The committed corpus (fuzz/corpus/<target>) is only read: new inputs go to
# $FUZZ_BUILD/corpus/<target>, crashes to $FUZZ_BUILD/artifacts/<target>/. A crash
# worth keeping is copied into fuzz/corpus/<target>/ as regress-<what>.
set -euo pipefail
cd "$(dirname "$0")/.."

FUZZ_BUILD=${FUZZ_BUILD:-fuzz/build}
FUZZ_JOBS=${FUZZ_JOBS:-2}
CXX_CLANG=${CXX_CLANG:-clang++}

build() {
    if [[ ! -f $FUZZ_BUILD/build.ninja ]]; then
        cmake -S fuzz -B "$FUZZ_BUILD" -G Ninja -DCMAKE_CXX_COMPILER="$CXX_CLANG" \
            -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    fi
    cmake --build "$FUZZ_BUILD" -j "$FUZZ_JOBS"
}

targets() {
    if [[ $# -gt 0 ]]; then
        printf '%s\n' "$@"
    else
        grep -v '^$' "$FUZZ_BUILD/fuzz_targets.txt"
    fi
}

# Options every run shares: the target's dictionary, crash files in the build tree.
common_options() {
    local target=$1
    local options=(-artifact_prefix="$FUZZ_BUILD/artifacts/$target/" -timeout=10 -print_final_stats=1)
    [[ -f fuzz/dict/$target.dict ]] && options+=(-dict="fuzz/dict/$target.dict")
    mkdir -p "$FUZZ_BUILD/artifacts/$target"
    printf '%s\n' "${options[@]}"
}

# One target over its corpus, then runs more inputs; its output goes to scratch/target.log
# and its exit status to scratch/target.status.
regress_one() {
    local target=$1 runs=$2 scratch=$3
    mapfile -t options < <(common_options "$target")
    mkdir -p "$scratch/$target"
    # The first folder takes new inputs (thrown away); the corpus is only read.
    "$FUZZ_BUILD/$target" "${options[@]}" -seed=1 -runs="$runs" \
        "$scratch/$target" "fuzz/corpus/$target" >"$scratch/$target.log" 2>&1
    echo $? >"$scratch/$target.status"
}

regress() {
    local runs=${1:-2000}
    local failed=0
    local scratch
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' RETURN
    # FUZZ_JOBS targets at once; the results in the targets' order.
    local list
    mapfile -t list < <(targets)
    for target in "${list[@]}"; do
        while [[ $(jobs -rp | wc -l) -ge $FUZZ_JOBS ]]; do
            wait -n || true
        done
        regress_one "$target" "$runs" "$scratch" &
    done
    wait
    for target in "${list[@]}"; do
        if [[ $(cat "$scratch/$target.status" 2>/dev/null) == 0 ]]; then
            echo "fuzz-regress: $target: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$scratch/$target.log" | tail -n1)"
        else
            echo "fuzz-regress: $target FAILED:" >&2
            tail -n 60 "$scratch/$target.log" >&2
            failed=1
        fi
    done
    return $failed
}

run() {
    local seconds=${1:-600}
    shift || true
    local summary=$FUZZ_BUILD/summary.txt
    local failed=0
    mkdir -p "$FUZZ_BUILD/logs"
    echo "# $(date -Iseconds) - $seconds s per target" >"$summary"
    for target in $(targets "$@"); do
        mapfile -t options < <(common_options "$target")
        mkdir -p "$FUZZ_BUILD/corpus/$target"
        local log=$FUZZ_BUILD/logs/$target.log
        echo "fuzz: $target for $seconds s (log: $log)"
        local status=0
        "$FUZZ_BUILD/$target" "${options[@]}" -max_total_time="$seconds" \
            "$FUZZ_BUILD/corpus/$target" "fuzz/corpus/$target" >"$log" 2>&1 || status=$?
        local done_line execs rate
        done_line=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -n1 || true)
        execs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo '?')
        rate=$(grep -oE 'stat::average_exec_per_sec: *[0-9]+' "$log" | grep -oE '[0-9]+$' || echo '?')
        local cov ft corp
        cov=$(grep -oE 'cov: [0-9]+' <<<"$done_line" | grep -oE '[0-9]+' || echo '?')
        ft=$(grep -oE 'ft: [0-9]+' <<<"$done_line" | grep -oE '[0-9]+' || echo '?')
        corp=$(grep -oE 'corp: [0-9]+/[0-9]+[a-zA-Z]*' <<<"$done_line" | cut -d' ' -f2 || echo '?')
        local verdict=ok
        if [[ $status -ne 0 ]]; then
            verdict="FINDING (exit $status, see $log and $FUZZ_BUILD/artifacts/$target/)"
            failed=1
        fi
        printf '%-20s executions=%s exec/s=%s cov=%s ft=%s corpus=%s %s\n' \
            "$target" "$execs" "$rate" "$cov" "$ft" "$corp" "$verdict" | tee -a "$summary"
    done
    echo "fuzz: summary in $summary"
    return $failed
}

command=${1:-}
shift || true
case $command in
    build) build ;;
    regress) build && regress "$@" ;;
    run) build && run "$@" ;;
    *) echo "usage: $0 build | regress [RUNS] | run [SECONDS] [TARGET...]" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# tavik-decode on a long stream from tavik-genlog through a pipe: every frame must be
# counted and memory must stay flat however long the stream.
#   scripts/pipe-test.sh [BUILD_DIR] [MEGABYTES] [MAX_RSS_MB]
# Defaults: build, 1024 MB (about 3.6 million frames), no memory limit. Prints the frame
# count, the peak RSS of tavik-decode and the throughput; fails when a frame is missing
# or the peak RSS is above MAX_RSS_MB.
set -euo pipefail
build=${1:-build}
megabytes=${2:-1024}
max_rss_mb=${3:-}
format=${FORMAT:-jsonl}

genlog="$build/tavik-genlog"
decode="$build/tavik-decode"
for tool in "$genlog" "$decode" /usr/bin/time; do
    [[ -x "$tool" ]] || { echo "pipe-test: $tool is missing (make build; scripts/install-deps.sh)" >&2; exit 2; }
done

line_bytes=$("$genlog" 1 | wc -c)
frames=$(( (megabytes * 1024 * 1024 + line_bytes - 1) / line_bytes ))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

start=$(date +%s.%N)
"$genlog" "$frames" | /usr/bin/time -v -o "$work/time" "$decode" --format "$format" 2>"$work/stderr" | wc -c >"$work/out_bytes"
end=$(date +%s.%N)

summary=$(grep '^tavik-decode: ' "$work/stderr" | tail -1 || true)
counted=$(sed -n 's/^tavik-decode: \([0-9]*\) frames decoded.*/\1/p' <<<"$summary")
peak_kb=$(sed -n 's/.*Maximum resident set size (kbytes): *\([0-9]*\).*/\1/p' "$work/time")
status=$(sed -n 's/.*Exit status: *\([0-9]*\).*/\1/p' "$work/time")
seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')

echo "stream:     $((frames * line_bytes)) bytes, $frames frame lines of $line_bytes bytes"
echo "summary:    ${summary:-<none>}"
echo "output:     $(cat "$work/out_bytes") bytes of $format"
echo "peak RSS:   $(awk -v k="${peak_kb:-0}" 'BEGIN { printf "%.1f MB", k / 1024 }') (${peak_kb:-?} kB)"
echo "time:       $seconds s ($(awk -v b="$((frames * line_bytes))" -v s="$seconds" 'BEGIN { printf "%.0f", (s > 0 ? b / s / 1048576 : 0) }') MB/s through the pipe)"

failed=0
if [[ "${status:-1}" != 0 ]]; then
    echo "pipe-test: tavik-decode exited with ${status:-?}" >&2
    sed 's/^/    /' "$work/stderr" >&2
    failed=1
fi
if [[ "$counted" != "$frames" ]]; then
    echo "pipe-test: $frames frames sent, ${counted:-none} counted" >&2
    failed=1
fi
if [[ -n "$max_rss_mb" && ${peak_kb:-0} -gt $((max_rss_mb * 1024)) ]]; then
    echo "pipe-test: peak RSS above $max_rss_mb MB" >&2
    failed=1
fi
exit $failed

#!/usr/bin/env bash
# Times processing a synthetic session into deliverables (remap, exports, quality report) on two
# cores and prints the ratio of processing time to the session's capture time.
# Only the processing is timed: making the session (the synthetic capture) comes before it.
# Usage: scripts/bench-processing.sh [SECONDS]   (default 600; needs an existing build)
# ZAVRIN_BUILD_DIR names the build (default build), ZAVRIN_BENCH_CORES the cores (default 0,1).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
build="$(realpath -m "${ZAVRIN_BUILD_DIR:-build}")"
cores="${ZAVRIN_BENCH_CORES:-0,1}"
work="$build/bench-processing"
rm -rf "$work"
mkdir -p "$work/home"
"$build/tools/synthetic_capture/zavrin-synthetic-capture" --seconds "$seconds" --output "$work" \
  >"$work/capture.log"
session=$(ls "$work"/sessions/*.mcap | head -n 1)
start=$(date +%s.%N)
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=offscreen \
  taskset -c "$cores" "$build/apps/zavrin-desktop/zavrin-desktop" "$session" process >"$work/process.log" 2>&1
end=$(date +%s.%N)
grep -a 'AUTOPROCESS:' "$work/process.log" | tail -n 1
awk -v s="$start" -v e="$end" -v c="$seconds" \
  'BEGIN { printf "processing %.1f s for %.0f s of capture: ratio %.3f\n", e - s, c, (e - s) / c }'

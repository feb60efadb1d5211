#!/usr/bin/env bash
# Times processing a synthetic session into deliverables (remap, exports, quality report) on two
# cores and prints the ratio of processing time to the session's recorded sensor time.
# Only the processing is timed: making the session (the synthetic capture) comes before it.
# The ratio divides by the sensor seconds the session holds (the span of its packet times), not
# by the capture's running time: the synthetic source is paced by the pump's tick, so a capture
# records a different span than it ran for (about 2.4 times it at the default rate).
# Usage: scripts/bench-processing.sh [SECONDS]   (default 600 s of capture; needs an existing build)
# ZAVRIN_BUILD_DIR names the build (default build), ZAVRIN_BENCH_CORES the cores (default 0,1),
# ZAVRIN_PROCESSING_RATE the source's rate: "avia" (240,000 points/s, the default) or "default"
# (the synthetic source's own 24,000 points/s).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
build="$(realpath -m "${ZAVRIN_BUILD_DIR:-build}")"
cores="${ZAVRIN_BENCH_CORES:-0,1}"
rate="${ZAVRIN_PROCESSING_RATE:-avia}"
rate_flag=()
case "$rate" in
  avia) rate_flag=(--avia-rate) ;;
  default) ;;
  *) echo "ZAVRIN_PROCESSING_RATE must be avia or default, not $rate" >&2; exit 2 ;;
esac
work="$build/bench-processing"
rm -rf "$work"
mkdir -p "$work/home"
"$build/tools/synthetic_capture/zavrin-synthetic-capture" --seconds "$seconds" "${rate_flag[@]}" \
  --output "$work" >"$work/capture.log"
sensor_seconds=$(sed -n 's/^Time span: \([0-9.]*\) s of synthetic time.*/\1/p' "$work/capture.log")
if [[ -z "$sensor_seconds" ]]; then
  echo "the synthetic capture did not report its time span (see $work/capture.log)" >&2
  exit 1
fi
session=$(ls "$work"/sessions/*.mcap | head -n 1)
start=$(date +%s.%N)
HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" QT_QPA_PLATFORM=offscreen \
  taskset -c "$cores" "$build/apps/zavrin-desktop/zavrin-desktop" "$session" process >"$work/process.log" 2>&1
end=$(date +%s.%N)
grep -a 'AUTOPROCESS:' "$work/process.log" | tail -n 1
awk -v s="$start" -v e="$end" -v c="$sensor_seconds" -v r="$rate" \
  'BEGIN { printf "processing %.1f s for %.1f s of recorded sensor time at the %s rate: ratio %.3f\n", e - s, c, r, (e - s) / c }'

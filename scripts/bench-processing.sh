#!/usr/bin/env bash
# Times processing a synthetic session into deliverables (remap, exports, quality report) on two
# cores and prints the ratio of processing time to the session's recorded sensor time.
# Only the processing is timed: making the session (the synthetic capture) comes before it.
# The ratio divides by the sensor seconds the session holds (the span of its packet times), not
# by the capture's running time: the synthetic source is paced by the pump's tick, so a capture
# records a different span than it ran for (about 2.4 times it at the default rate).
#
# Usage: scripts/bench-processing.sh [SECONDS] [RUNS]
#   (default 600 s of capture, 1 run per build; needs existing builds)
# ZAVRIN_BUILD_DIR names the build (default build). ZAVRIN_BUILD_DIRS names several builds,
# separated by blanks (for example this one and one of an older commit): the first one's synthetic
# capture makes the session, and every run processes that same file, the builds taking turns
# (A B A B ...), so that load on a shared machine falls on all of them alike. A table of the
# medians and their ratio to the first build closes the output.
# ZAVRIN_BENCH_CORES names the cores (default 0,1), ZAVRIN_PROCESSING_RATE the source's rate:
# "avia" (240,000 points/s, the default) or "default" (the synthetic source's own 24,000 points/s).
# ZAVRIN_BENCH_WORK names the work folder (default: a new one under TMPDIR, removed at the end);
# it must not lie inside a build folder, since a build's clean or a rebuild could remove it
# midway and the session's gigabytes do not belong there.
# Every run's line gives the machine's load average (1 min) as it started and ended.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
runs="${2:-1}"
read -r -a builds <<<"${ZAVRIN_BUILD_DIRS:-${ZAVRIN_BUILD_DIR:-build}}"
cores="${ZAVRIN_BENCH_CORES:-0,1}"
rate="${ZAVRIN_PROCESSING_RATE:-avia}"
rate_flag=()
case "$rate" in
  avia) rate_flag=(--avia-rate) ;;
  default) ;;
  *) echo "ZAVRIN_PROCESSING_RATE must be avia or default, not $rate" >&2; exit 2 ;;
esac
for ((i = 0; i < ${#builds[@]}; ++i)); do
  builds[i]="$(realpath -m "${builds[i]}")"
done

if [[ -n "${ZAVRIN_BENCH_WORK:-}" ]]; then
  work="$(realpath -m "$ZAVRIN_BENCH_WORK")"
  rm -rf "$work"
  mkdir -p "$work"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/zavrin-bench-processing.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi
for build in "${builds[@]}"; do
  case "$work/" in
    "$build"/*)
      echo "the work folder $work lies inside the build folder $build: name another with ZAVRIN_BENCH_WORK" >&2
      exit 2
      ;;
  esac
done

load() { cut -d' ' -f1 /proc/loadavg; }

"${builds[0]}/tools/synthetic_capture/zavrin-synthetic-capture" --seconds "$seconds" "${rate_flag[@]}" \
  --output "$work/capture" >"$work/capture.log"
sensor_seconds=$(sed -n 's/^Time span: \([0-9.]*\) s of synthetic time.*/\1/p' "$work/capture.log")
if [[ -z "$sensor_seconds" ]]; then
  echo "the synthetic capture did not report its time span (see $work/capture.log)" >&2
  exit 1
fi
session=$(ls "$work"/capture/sessions/*.mcap | head -n 1)

: >"$work/times.txt"
for ((run = 1; run <= runs; ++run)); do
  for ((b = 0; b < ${#builds[@]}; ++b)); do
    build="${builds[b]}"
    home="$work/home-$b"  # each run starts from no settings or projects, as the first did
    rm -rf "$home"
    mkdir -p "$home"
    load_before=$(load)
    start=$(date +%s.%N)
    status=0
    HOME="$home" XDG_CONFIG_HOME="$home/.config" QT_QPA_PLATFORM=offscreen \
      taskset -c "$cores" "$build/apps/zavrin-desktop/zavrin-desktop" "$session" process \
      >"$work/process-$b.log" 2>&1 || status=$?
    end=$(date +%s.%N)
    load_after=$(load)
    if ((status != 0)); then
      echo "processing with $build ended with status $status:" >&2
      tail -n 20 "$work/process-$b.log" >&2
      exit 1
    fi
    grep -a 'AUTOPROCESS:' "$work/process-$b.log" | tail -n 1
    awk -v s="$start" -v e="$end" -v c="$sensor_seconds" -v r="$rate" \
      'BEGIN { printf "processing %.1f s for %.1f s of recorded sensor time at the %s rate: ratio %.3f\n", e - s, c, r, (e - s) / c }'
    echo "  build $build, run $run, load average $load_before -> $load_after"
    awk -v b="$b" -v s="$start" -v e="$end" -v c="$sensor_seconds" -v l0="$load_before" -v l1="$load_after" \
      'BEGIN { printf "%d %.3f %.4f %s %s\n", b, e - s, (e - s) / c, l0, l1 }' >>"$work/times.txt"
  done
done

if ((${#builds[@]} > 1 || runs > 1)); then
  python3 - "$work/times.txt" "$sensor_seconds" "$cores" "${builds[@]}" <<'PY'
import statistics, sys
times, sensor_seconds, cores, builds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
rows = [line.split() for line in open(times) if line.strip()]
print(f"\n{sensor_seconds} s of recorded sensor time, cores {cores}; medians over the runs")
print("| build | runs | processing s | s per recorded s | to the first build | load average |")
print("|---|---|---|---|---|---|")
first = None
for b, build in enumerate(builds):
    mine = [r for r in rows if int(r[0]) == b]
    seconds = statistics.median(float(r[1]) for r in mine)
    ratio = statistics.median(float(r[2]) for r in mine)
    loads = [float(v) for r in mine for v in r[3:5]]
    first = ratio if first is None else first
    print(f"| {build} | {len(mine)} | {seconds:.1f} | {ratio:.3f} | {ratio / first:.2f} | "
          f"{min(loads):.1f} to {max(loads):.1f} |")
PY
fi

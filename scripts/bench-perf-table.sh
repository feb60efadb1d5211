#!/usr/bin/env bash
# Runs the throughput and latency benchmarks of the sensor-rate work at the synthetic source's
# default rate (24,000 points/s) and at the Avia's rate (240,000 points/s first return, 720,000
# triple where the path is about headroom), and prints one table: path, figure at each rate,
# Avia over default, target. Paths whose input does not depend on the sensor rate (LAZ reading,
# the level-of-detail build) give their in-run ratio in both columns.
#
# Usage: scripts/bench-perf-table.sh [REPETITIONS]   (default 3; needs an existing build)
# Every run is pinned to two cores (ZAVRIN_BENCH_CORES, default 0,1) except the one-core rows.
# Figures are medians over the repetitions; on a machine busy with other work they move with
# the load, so quote them with that said.
set -euo pipefail
cd "$(dirname "$0")/.."
reps="${1:-3}"
cores="${ZAVRIN_BENCH_CORES:-0,1}"
one_core="${cores%%,*}"
build="${ZAVRIN_BUILD_DIR:-build}"
work="$(mktemp -d "${TMPDIR:-/tmp}/zavrin-perf-table.XXXXXX")"
trap 'rm -rf "$work"' EXIT

bench() {  # bench NAME CORES FILTER BINARY
    local name="$1" pin="$2" filter="$3" binary="$build/$4"
    if [[ ! -x "$binary" ]]; then
        echo "missing $binary (build it first)" >&2
        exit 1
    fi
    echo "running $name ..." >&2
    taskset -c "$pin" "$binary" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
        --benchmark_format=json --benchmark_out="$work/$name.json" --benchmark_out_format=json \
        >/dev/null 2>"$work/$name.log" || { cat "$work/$name.log" >&2; exit 1; }
}

harness() {  # harness NAME CORES RATE
    local name="$1" pin="$2" rate="$3"
    echo "running $name ..." >&2
    : >"$work/$name.txt"
    for ((i = 0; i < reps; ++i)); do
        taskset -c "$pin" "$build/tools/lio_harness/zavrin-lio-harness" --seconds 30 --rate "$rate" \
            --out "$work/$name" \
            2>/dev/null | grep -o 'real-time factor [0-9.]*' | awk '{print $3}' >>"$work/$name.txt"
    done
}

bench replay "$cores" '^BM_(WriteSessionDurable|ReadSession)/' bench/replay/zavrin_replay_bench
bench mapping "$cores" '^BM_Remap(TenMinuteSession|AviaTripleReturn)' bench/mapping/zavrin_mapping_bench
bench live "$cores" '^BM_LiveMappingAviaTripleReturn' bench/mapping/zavrin_mapping_bench
bench mcap "$cores" '^BM_McapRead' bench/mcap/zavrin_mcap_bench
bench register "$cores" '^BM_RegisterScan' bench/slam/bench_slam_register_scan
bench laz2 "$cores" '^BM_LazChunks/2' bench/pointfiles/zavrin_cloud_read_bench
bench laz1 "$one_core" '^BM_LazChunks/1' bench/pointfiles/zavrin_cloud_read_bench
harness harness_default "$one_core" 24000
harness harness_avia "$one_core" 240000

python3 - "$work" <<'PY'
import json, statistics, sys
from pathlib import Path

work = Path(sys.argv[1])

def runs(name):
    data = json.loads((work / f"{name}.json").read_text())
    return [b for b in data["benchmarks"] if b.get("run_type") == "iteration"]

def median(name, prefix, counter):
    values = [b[counter] for b in runs(name) if b["name"].startswith(prefix) and counter in b]
    return statistics.median(values) if values else None

def harness(name):
    values = [float(v) for v in (work / f"{name}.txt").read_text().split()]
    return statistics.median(values) if values else None

rows = [
    ("recording headroom x real time (triple at Avia)",
     median("replay", "BM_WriteSessionDurable/avia:0", "realtime_headroom"),
     median("replay", "BM_WriteSessionDurable/avia:2", "realtime_headroom"), ">= 10"),
    ("session read MB/s",
     median("replay", "BM_ReadSession/avia:0", "bytes_per_second") and
     median("replay", "BM_ReadSession/avia:0", "bytes_per_second") / 1e6,
     median("replay", "BM_ReadSession/avia:1", "bytes_per_second") and
     median("replay", "BM_ReadSession/avia:1", "bytes_per_second") / 1e6, "-"),
    ("remap real-time factor, 2 cores (triple at Avia)",
     median("mapping", "BM_RemapTenMinuteSession", "realtime_factor"),
     median("mapping", "BM_RemapAviaTripleReturn", "realtime_factor"), ">= 2"),
    ("live mapping dropped packets, indoor (triple)",
     None, median("live", "BM_LiveMappingAviaTripleReturn/outdoor:0", "dropped"), "0"),
    ("live mapping dropped packets, outdoor (triple)",
     None, median("live", "BM_LiveMappingAviaTripleReturn/outdoor:1", "dropped"), "0"),
    ("odometry harness real-time factor, 1 core",
     harness("harness_default"), harness("harness_avia"), ">= 4"),
    ("scan registration p99 ms, 2 threads",
     None, median("register", "BM_RegisterScan/2", "p99_ms"), "<= 25"),
    ("scan registration real-time factor, 1 thread",
     None, median("register", "BM_RegisterScan/1", "real_time_factor"), ">= 4"),
    ("sequential session read / plain LZ4 (96-return packets)",
     median("mcap", "BM_McapRead/triple:0", "ratio_to_lz4"),
     median("mcap", "BM_McapRead/triple:1", "ratio_to_lz4"), ">= 0.7"),
    ("parallel session read / sequential, 2 cores",
     median("mcap", "BM_McapReadParallel/triple:0", "ratio_to_sequential"),
     median("mcap", "BM_McapReadParallel/triple:1", "ratio_to_sequential"), ">= 1.6"),
    ("LAZ read / LASzip, 1 core (rate-free)",
     median("laz1", "BM_LazChunks/1", "ratio_to_laszip"),
     median("laz1", "BM_LazChunks/1", "ratio_to_laszip"), ">= 1.0"),
    ("LAZ read / two LASzip readers, 2 cores (rate-free)",
     median("laz2", "BM_LazChunks/2", "ratio_to_laszip"),
     median("laz2", "BM_LazChunks/2", "ratio_to_laszip"), ">= 1.0"),
]

def text(value):
    return "-" if value is None else f"{value:.3g}"

print(f"{'path':<58} {'default':>9} {'Avia':>9} {'ratio':>7}  target")
for path, default, avia, target in rows:
    ratio = avia / default if default and avia is not None else None
    print(f"{path:<58} {text(default):>9} {text(avia):>9} {text(ratio):>7}  {target}")
PY

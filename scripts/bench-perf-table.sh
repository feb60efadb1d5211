#!/usr/bin/env bash
# Runs the throughput and latency benchmarks of the sensor-rate work and prints one Markdown
# table: path, figure at the synthetic source's default rate (24,000 points/s) and at the Avia's
# (240,000 points/s first return; 720,000 triple where the row says so), the ratio to the
# baseline timed in the same run, the target and whether it is met. Paths whose work does not
# depend on the sensor rate (LAZ reading, the level-of-detail build) say "rate-free"; processing
# runs a synthetic capture at the Avia's rate and divides by the sensor seconds it recorded.
# The first line gives the machine's speed: a fixed workload of known cost on one core
# (workloads per second), so that tables from different machines can be compared.
#
# Usage: scripts/bench-perf-table.sh [REPETITIONS]   (default 3; needs an existing build)
#
# Every run is pinned with taskset to ZAVRIN_BENCH_CORES (default 0,1), the one-core rows to the
# first of them. Figures are medians over the repetitions. On a machine busy with other work
# they move with the load: quote them with that said. Longer inputs, for a quiet machine:
#   ZAVRIN_PERF_LOD_POINTS          points of the LOD order run (default 5,000,000)
#   ZAVRIN_PERF_LOD_MEMORY_POINTS   points of the LOD memory run (default 50,000,000; 0 skips it)
#   ZAVRIN_PERF_PROCESSING_SECONDS  synthetic session processed to deliverables (default 120; 0 skips)
set -euo pipefail
cd "$(dirname "$0")/.."
reps="${1:-3}"
cores="${ZAVRIN_BENCH_CORES:-0,1}"
one_core="${cores%%,*}"
build="${ZAVRIN_BUILD_DIR:-build}"
lod_points="${ZAVRIN_PERF_LOD_POINTS:-5000000}"
lod_memory_points="${ZAVRIN_PERF_LOD_MEMORY_POINTS:-50000000}"
processing_seconds="${ZAVRIN_PERF_PROCESSING_SECONDS:-120}"
work="$(mktemp -d "${TMPDIR:-/tmp}/zavrin-perf-table.XXXXXX")"
trap 'rm -rf "$work"' EXIT
started=$(date +%s)
failed=""

need() {
    if [[ ! -x "$build/$1" ]]; then
        echo "missing $build/$1 (build it first)" >&2
        exit 1
    fi
}

bench() {  # bench NAME CORES FILTER BINARY
    local name="$1" pin="$2" filter="$3" binary="$build/$4"
    need "$4"
    echo "running $name ..." >&2
    # A failed run leaves its rows without figures; the others still make the table.
    if ! taskset -c "$pin" "$binary" --benchmark_filter="$filter" --benchmark_repetitions="$reps" \
        --benchmark_format=json --benchmark_out="$work/$name.json" --benchmark_out_format=json \
        >/dev/null 2>"$work/$name.log"; then
        tail -n 20 "$work/$name.log" >&2
        failed+=" $name"
    fi
}

harness() {  # harness NAME CORES RATE
    local name="$1" pin="$2" rate="$3"
    need tools/lio_harness/zavrin-lio-harness
    echo "running $name ..." >&2
    : >"$work/$name.txt"
    for ((i = 0; i < reps; ++i)); do
        taskset -c "$pin" "$build/tools/lio_harness/zavrin-lio-harness" --seconds 30 --rate "$rate" \
            --out "$work/$name" \
            2>/dev/null | grep -o 'real-time factor [0-9.]*' | awk '{print $3}' >>"$work/$name.txt" ||
            { echo "$name: a harness run failed" >&2; failed+=" $name"; return 0; }
    done
}

processing() {  # processing SECONDS
    need tools/synthetic_capture/zavrin-synthetic-capture
    need apps/zavrin-desktop/zavrin-desktop
    echo "running processing ($1 s session) ..." >&2
    : >"$work/processing.txt"
    for ((i = 0; i < reps; ++i)); do
        ZAVRIN_BUILD_DIR="$build" ZAVRIN_BENCH_CORES="$cores" bash scripts/bench-processing.sh "$1" \
            | sed -n 's/^processing \([0-9.]*\) s for \([0-9.]*\) s of recorded .*: ratio \([0-9.]*\)$/\1 \3 \2/p' \
            >>"$work/processing.txt" \
            || echo "a processing run failed (its log is above)" >&2
    done
}

bench machine "$one_core" '^BM_MachineSpeed' bench/platform/zavrin_machine_speed_bench
bench replay "$cores" '^BM_(WriteSessionDurable|ReadSession)/' bench/replay/zavrin_replay_bench
bench mcap "$cores" '^BM_Mcap(WriteLz4|Read|ReadParallel)/' bench/mcap/zavrin_mcap_bench
bench mapping "$cores" '^BM_Remap(TenMinuteSession|AviaFirstReturn|AviaTripleReturn)' \
    bench/mapping/zavrin_mapping_bench
bench live "$cores" '^BM_LiveMappingAviaTripleReturn' bench/mapping/zavrin_mapping_bench
bench register1 "$one_core" '^BM_RegisterScan/1/' bench/slam/bench_slam_register_scan
bench register2 "$cores" '^BM_RegisterScan/2/' bench/slam/bench_slam_register_scan
harness harness_default "$one_core" 24000
harness harness_avia "$one_core" 240000
bench laz1 "$one_core" '^BM_LazChunks/1/' bench/pointfiles/zavrin_cloud_read_bench
bench laz2 "$cores" '^BM_LazChunks/2/' bench/pointfiles/zavrin_cloud_read_bench
bench lazw1 "$one_core" '^BM_WriteLaz/1/' bench/pointfiles/cloud_writers_bench
bench lazw2 "$cores" '^BM_WriteLaz/2/' bench/pointfiles/cloud_writers_bench
ZAVRIN_LOD_BENCH_POINTS="$lod_points" \
    bench lod_order "$one_core" '^(RawRead|CacheBuild/[01]/)' bench/viewer_cache/zavrin_lod_cache_bench
if [[ "$lod_memory_points" != 0 ]]; then
    ZAVRIN_LOD_BENCH_POINTS="$lod_memory_points" \
        bench lod_memory "$cores" '^CacheBuild/1/' bench/viewer_cache/zavrin_lod_cache_bench
fi
if [[ "$processing_seconds" != 0 ]]; then
    processing "$processing_seconds"
fi

python3 - "$work" "$reps" "$cores" "$one_core" "$lod_points" "$lod_memory_points" "$processing_seconds" \
    "$(( $(date +%s) - started ))" "$failed" <<'PY'
import json, os, statistics, sys
from pathlib import Path

work = Path(sys.argv[1])
reps, cores, one_core = sys.argv[2], sys.argv[3], sys.argv[4]
lod_points, lod_memory_points, processing_seconds = (int(v) for v in sys.argv[5:8])
elapsed = int(sys.argv[8])
failed = sys.argv[9].split()

def runs(name):
    path = work / f"{name}.json"
    if not path.exists():
        return []
    data = json.loads(path.read_text())
    return [b for b in data["benchmarks"] if b.get("run_type") == "iteration" and not b.get("error_occurred")]

def median(name, prefix, counter, scale=1.0):
    values = [b[counter] for b in runs(name) if b["name"].startswith(prefix) and counter in b]
    return statistics.median(values) * scale if values else None

def listed(name, column=0):
    path = work / f"{name}.txt"
    lines = path.read_text().splitlines() if path.exists() else []
    values = [float(line.split()[column]) for line in lines if len(line.split()) > column]
    return statistics.median(values) if values else None

MB = 1e-6
RATE_FREE = "rate-free"

# path, figure at the default rate, figure at the Avia's rate, ratios (the ones the target is
# checked on), target as (operator, value) or None
def row(path, default, avia, ratios, target):
    return (path, default, avia, ratios, target)

def text(value):
    if value is None:
        return "-"
    if isinstance(value, str):
        return value
    return f"{value:.3g}"

rows = [
    row("Recording, durable write, MB/s (Avia: 720k triple); ratio: x real time",
        median("replay", "BM_WriteSessionDurable/avia:0/", "bytes_per_second", MB),
        median("replay", "BM_WriteSessionDurable/avia:2/", "bytes_per_second", MB),
        [median("replay", "BM_WriteSessionDurable/avia:2/", "realtime_headroom")], (">=", 10)),
    row("Session load (replay read_session), MB/s; ratio: x real time",
        median("replay", "BM_ReadSession/avia:0/", "bytes_per_second", MB),
        median("replay", "BM_ReadSession/avia:1/", "bytes_per_second", MB),
        [median("replay", "BM_ReadSession/avia:1/", "realtime_factor")], None),
    row("MCAP write, MB/s (1-return / 3-return packets); ratio: / plain LZ4 compression",
        median("mcap", "BM_McapWriteLz4/triple:0/time_chunks:1/rate:1/", "bytes_per_second", MB),
        median("mcap", "BM_McapWriteLz4/triple:1/time_chunks:1/rate:1/", "bytes_per_second", MB),
        [median("mcap", "BM_McapWriteLz4/triple:0/time_chunks:1/rate:1/", "ratio_to_lz4"),
         median("mcap", "BM_McapWriteLz4/triple:1/time_chunks:1/rate:1/", "ratio_to_lz4")], None),
    row("MCAP sequential read, MB/s (1-return / 3-return packets); ratio: / plain LZ4 decompression",
        median("mcap", "BM_McapRead/triple:0/time_chunks:1/rate:1/", "bytes_per_second", MB),
        median("mcap", "BM_McapRead/triple:1/time_chunks:1/rate:1/", "bytes_per_second", MB),
        [median("mcap", "BM_McapRead/triple:0/time_chunks:1/rate:1/", "ratio_to_lz4"),
         median("mcap", "BM_McapRead/triple:1/time_chunks:1/rate:1/", "ratio_to_lz4")], (">=", 0.7)),
    row("MCAP parallel read, 2 cores, MB/s (1-return / 3-return packets); ratio: / plain LZ4 "
        "decompression on the same threads",
        median("mcap", "BM_McapReadParallel/triple:0/time_chunks:1/rate:1/", "bytes_per_second", MB),
        median("mcap", "BM_McapReadParallel/triple:1/time_chunks:1/rate:1/", "bytes_per_second", MB),
        [median("mcap", "BM_McapReadParallel/triple:0/time_chunks:1/rate:1/", "ratio_to_lz4"),
         median("mcap", "BM_McapReadParallel/triple:1/time_chunks:1/rate:1/", "ratio_to_lz4")], (">=", 0.7)),
    row("Remap, full detail, 2 cores (600 s / 60 s at 240k), x real time",
        median("mapping", "BM_RemapTenMinuteSession", "realtime_factor"),
        median("mapping", "BM_RemapAviaFirstReturn", "realtime_factor"),
        [median("mapping", "BM_RemapAviaFirstReturn", "realtime_factor")], None),
    row("Remap at 720k triple return, 2 cores (30 s), x real time",
        None, median("mapping", "BM_RemapAviaTripleReturn", "realtime_factor"),
        [median("mapping", "BM_RemapAviaTripleReturn", "realtime_factor")], (">=", 2)),
    row("Live mapping at 720k triple, indoor, 2 cores (30 s), dropped packets",
        None, median("live", "BM_LiveMappingAviaTripleReturn/outdoor:0/", "dropped"),
        [median("live", "BM_LiveMappingAviaTripleReturn/outdoor:0/", "dropped")], ("<=", 0)),
    row("Live mapping at 720k triple, outdoor, 2 cores (30 s), dropped packets",
        None, median("live", "BM_LiveMappingAviaTripleReturn/outdoor:1/", "dropped"),
        [median("live", "BM_LiveMappingAviaTripleReturn/outdoor:1/", "dropped")], ("<=", 0)),
    row("Scan registration, 2 threads, p99 ms (105 s course, 1,050 distinct scans)",
        None, median("register2", "BM_RegisterScan/2/", "p99_ms"),
        [median("register2", "BM_RegisterScan/2/", "p99_ms")], ("<=", 25)),
    row("Scan registration, 1 core, x real time (estimator time only)",
        None, median("register1", "BM_RegisterScan/1/", "real_time_factor"),
        [median("register1", "BM_RegisterScan/1/", "real_time_factor")], (">=", 4)),
    row("Odometry harness, 1 core, x real time (30 s; all the odometry's work incl. map freeing, "
        "simulator not counted)",
        listed("harness_default"), listed("harness_avia"), [listed("harness_avia")], (">=", 4)),
    row("LAZ read, 1 core, M points/s; ratio: / LASzip's reader filling the same chunk columns",
        median("laz1", "BM_LazChunks/1/", "items_per_second", MB), RATE_FREE,
        [median("laz1", "BM_LazChunks/1/", "ratio_to_laszip")], (">=", 1.0)),
    row("LAZ read, 2 cores, M points/s; ratio: / two LASzip readers, half the file each, filling the "
        "same chunk columns",
        median("laz2", "BM_LazChunks/2/", "items_per_second", MB), RATE_FREE,
        [median("laz2", "BM_LazChunks/2/", "ratio_to_laszip")], (">=", 1.0)),
    row("LAZ write (10 M point map, durable), 1 core, M points/s; ratio: / LASzip's writer of the same "
        "file, synced to the disk",
        median("lazw1", "BM_WriteLaz/1/", "items_per_second", MB), RATE_FREE,
        [median("lazw1", "BM_WriteLaz/1/", "ratio_to_laszip")], (">=", 1.0)),
    row("LAZ write (10 M point map, durable), 2 cores, chunks compressed side by side, M points/s; "
        "ratio: / LASzip's one writer of the same file, synced to the disk",
        median("lazw2", "BM_WriteLaz/2/", "items_per_second", MB), RATE_FREE,
        [median("lazw2", "BM_WriteLaz/2/", "ratio_to_laszip")], None),
    row(f"LOD build, scan order, {lod_points / 1e6:g} M, 1 core, M points/s; ratio: / raw read",
        median("lod_order", "CacheBuild/0/", "Mpts_per_s"), RATE_FREE,
        [median("lod_order", "CacheBuild/0/", "build_over_read")], None),
    row(f"LOD build, shuffled, {lod_points / 1e6:g} M, 1 core, M points/s; ratio: / scan-order build",
        median("lod_order", "CacheBuild/1/", "Mpts_per_s"), RATE_FREE,
        [median("lod_order", "CacheBuild/1/", "over_scan_order")], (">=", 0.8)),
]
if lod_memory_points:
    budget = median("lod_memory", "CacheBuild/1/", "budget_MiB")
    added = median("lod_memory", "CacheBuild/1/", "peak_added_MiB")
    accounted = median("lod_memory", "CacheBuild/1/", "accounted_MiB")
    rows.append(row(
        f"LOD build resident memory, shuffled, {lod_memory_points / 1e6:g} M, 2 cores, "
        f"MiB added (counted {accounted if accounted is None else round(accounted)}); ratio: / budget",
        added, RATE_FREE, [added / budget if added is not None and budget else None], ("<=", 1.0)))
if processing_seconds:
    rows.append(row(
        f"Processing to deliverables at the Avia's rate, 2 cores, {processing_seconds} s capture "
        f"({text(listed('processing', 2))} s recorded), seconds; ratio: processing / recorded sensor time",
        None, listed("processing"), [listed("processing", 1)], ("<=", 0.5)))

def met(ratios, target):
    if target is None:
        return "-"
    if any(r is None for r in ratios):
        return "no figure"
    op, bound = target
    good = all(r >= bound if op == ">=" else r <= bound for r in ratios)
    return "yes" if good else "no"

speed = median("machine", "BM_MachineSpeed", "machine_speed")
workload_ms = median("machine", "BM_MachineSpeed", "cpu_time")
print(f"Machine speed: {text(speed)} fixed workloads per CPU second on one core ({text(workload_ms)} ms of CPU each; "
      "bench/platform/machine_speed_bench.cpp).")
load = os.getloadavg()
print(f"Repetitions {reps} (medians), cores {cores} (one-core rows: {one_core}), "
      f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} at the end, {elapsed} s in all.")
print()
print("| Path | Default rate (24k points/s) | Avia rate (240k; 720k where said) | Ratio | Target | Met |")
print("|---|---|---|---|---|---|")
for path, default, avia, ratios, target in rows:
    ratio_text = " / ".join(text(r) for r in ratios) if ratios else "-"
    target_text = "-"
    if target is not None:
        target_text = f"{target[0]} {target[1]:g}".replace(">=", "≥").replace("<=", "≤")
    cells = [path, text(default), text(avia), ratio_text, target_text, met(ratios, target)]
    print("| " + " | ".join(cells) + " |")
if failed:
    print()
    print("Runs that failed (their rows have no figures): " + ", ".join(failed))
PY

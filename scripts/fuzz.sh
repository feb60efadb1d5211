#!/usr/bin/env bash
# Builds the fuzz targets with clang under ASan and UBSan (build-fuzz/) and runs each for a while.
#   scripts/fuzz.sh [seconds per target, default 600] [target name filter, default all]
# Several targets run side by side (FUZZ_PARALLEL, default 3); each grows a scratch corpus in
# build-fuzz/fuzz-runs/<target>/ seeded from its committed corpus, and any failing input lands
# there as crash-*/leak-*/timeout-*/oom-*. After fixing the cause, copy the input into the
# target's crashes/ folder so the replay test keeps it fixed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-600}"
filter="${2:-}"
parallel="${FUZZ_PARALLEL:-3}"
build="$root/build-fuzz"
# Undefined behaviour only prints by default; make it end the run like a crash.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZAVRIN_FUZZ=ON -DZAVRIN_BUILD_APP=OFF -DZAVRIN_BUILD_TESTS=OFF -DZAVRIN_BUILD_BENCH=OFF >/dev/null

mapfile -t folders < <(find "$root/fuzz" -path '*/corpus/*' -mindepth 3 -maxdepth 3 -type d | sort)
targets=()
for folder in "${folders[@]}"; do
  name="$(basename "$folder")"
  if [ -z "$filter" ] || [[ "$name" == *"$filter"* ]]; then targets+=("$name"); fi
done
cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-4}" --target "${targets[@]}"

run_one() {
  local name="$1" folder="$2"
  local area crashes work
  area="$(dirname "$(dirname "$folder")")"
  crashes="$area/crashes/$name"
  work="$build/fuzz-runs/$name"
  mkdir -p "$work/corpus"
  local binary
  binary="$(find "$build/fuzz" -name "$name" -type f -executable | head -n 1)"
  local extra=()
  [ -d "$crashes" ] && extra+=("$crashes")
  (cd "$work" && "$binary" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 "$work/corpus" "$folder" "${extra[@]}" >"$work/log.txt" 2>&1) || true
  echo "$name: $(grep -E 'stat::number_of_executed_units' "$work/log.txt" | tail -n 1 | awk '{print $2}') runs," \
       "$(find "$work" -maxdepth 1 -name 'crash-*' -o -maxdepth 1 -name 'leak-*' -o -maxdepth 1 -name 'timeout-*' -o -maxdepth 1 -name 'oom-*' | wc -l) findings"
}

running=0
for folder in "${folders[@]}"; do
  name="$(basename "$folder")"
  [[ " ${targets[*]} " == *" $name "* ]] || continue
  run_one "$name" "$folder" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

#!/usr/bin/env bash
# Builds the project under the sanitizers and runs the test suite there:
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite (soak tests left out)
#   build-tsan/  ThreadSanitizer, the tests of the threaded areas (rings, capture pump, recorder,
#                mapping worker, scene store, LOD build, the bridges' jobs); only their test
#                programs are built there
# Usage: scripts/sanitize.sh [asan|tsan|all]   (default all). SANITIZE_JOBS sets the build's and
# the tests' -j, SANITIZE_LINKS how many links run at once, SANITIZE_TSAN_TARGETS the test
# programs the ThreadSanitizer run builds and runs (space-separated).
# What the checkers report inside libraries that are not ours is waived, each with its reason, in
# scripts/sanitize/{asan,lsan,tsan}.supp; our own code is never waived there.
# CI does not run it; run it before handing work over and mend what it reports.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
which="${1:-all}"
jobs="${SANITIZE_JOBS:-4}"
supp="$root/scripts/sanitize"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# Every finding ends its test: UBSan only prints unless told to halt.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:suppressions=$supp/asan.supp}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$supp/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp}"
threaded_targets="${SANITIZE_TSAN_TARGETS:-test_domain test_packet_ring_tsan zavrin_capture_tests \
zavrin_capture_recording_tests zavrin_recording_tests zavrin_mapping_pipeline_tests \
zavrin_scene_store_tests zavrin_scene_store_tsan_test zavrin_viewer_cache_tests \
desktop_settings_tests desktop_camera_pump_tests desktop_capture_device_tests auto_jobs_tests \
replay_bridge_tests static_cloud_bridge_tests}"

configure() {
  local folder="$1" option="$2"
  # Instrumented links take gigabytes each: a few at a time, however many compiles run.
  cmake -S "$root" -B "$root/$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVRIN_BUILD_BENCH=OFF \
    "-D$option=ON" -DCMAKE_JOB_POOLS="link=${SANITIZE_LINKS:-2}" -DCMAKE_JOB_POOL_LINK=link >/dev/null
}

run_tests() {
  local folder="$1"
  shift
  ctest --test-dir "$root/$folder" -LE soak -j "$jobs" --output-on-failure --timeout 1800 "$@"
}

# Writes the ctest -I list of the tests that the named programs run (their own cases, found
# through each test's command line) to the file $1.
select_tests_of() {
  local folder="$1" list="$2"
  shift 2
  ctest --test-dir "$root/$folder" --show-only=json-v1 | python3 -c '
import json, os, sys
wanted = set(sys.argv[2].split())
numbers = [str(n) for n, test in enumerate(json.load(sys.stdin)["tests"], start=1)
           if any(os.path.basename(word) in wanted for word in test.get("command") or [])]
if not numbers:
    sys.exit("no tests of " + sys.argv[2])
with open(sys.argv[1], "w") as out:
    out.write(",".join([numbers[0], numbers[0], "1"] + numbers[1:]) + "\n")
' "$list" "$*"
}

if [ "$which" = asan ] || [ "$which" = all ]; then
  configure build-asan ZAVRIN_ASAN
  cmake --build "$root/build-asan" -j "$jobs"
  # The measurements with limits on time are soak tests already; the run leaves nothing else out.
  run_tests build-asan
fi
if [ "$which" = tsan ] || [ "$which" = all ]; then
  configure build-tsan ZAVRIN_TSAN
  # shellcheck disable=SC2086 # one word per target
  cmake --build "$root/build-tsan" -j "$jobs" --target $threaded_targets
  # shellcheck disable=SC2086
  select_tests_of build-tsan "$root/build-tsan/threaded-tests.txt" $threaded_targets
  run_tests build-tsan -I "$root/build-tsan/threaded-tests.txt"
fi

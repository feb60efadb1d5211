#!/usr/bin/env bash
# Builds the project under the sanitizers and runs the test suite there:
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite (soak tests left out)
#   build-tsan/  ThreadSanitizer, the tests of the threaded areas (rings, capture pump, recorder,
#                mapping worker, scene store, LOD build, the bridges' jobs)
# Usage: scripts/sanitize.sh [asan|tsan|all]   (default all). SANITIZE_JOBS sets the build's -j.
# CI does not run it; run it before handing work over and mend what it reports.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
which="${1:-all}"
jobs="${SANITIZE_JOBS:-4}"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1
# Every finding ends its test: UBSan only prints unless told to halt.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
threaded_tests="${SANITIZE_TSAN_TESTS:-ring|pump|record|sink|mapping|scene|lod|viewer_cache|bridge|job}"

build_and_test() {
  local folder="$1" option="$2"
  shift 2
  cmake -S "$root" -B "$root/$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVRIN_BUILD_BENCH=OFF \
    "-D$option=ON" >/dev/null
  cmake --build "$root/$folder" -j "$jobs"
  ctest --test-dir "$root/$folder" -LE soak -j "$jobs" --output-on-failure --timeout 1800 "$@"
}

if [ "$which" = asan ] || [ "$which" = all ]; then
  build_and_test build-asan ZAVRIN_ASAN
fi
if [ "$which" = tsan ] || [ "$which" = all ]; then
  build_and_test build-tsan ZAVRIN_TSAN -R "$threaded_tests"
fi

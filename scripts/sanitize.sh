#!/usr/bin/env bash
# Builds the project under the sanitizers and runs the test suite there:
#   build-asan/  AddressSanitizer + UndefinedBehaviorSanitizer, the whole suite (soak tests left out)
#   build-tsan/  ThreadSanitizer, the tests of the threaded areas (rings, capture pump, recorder,
#                mapping worker, scene store, LOD build, the editor's parallel edits, the LAS and
#                LAZ block decoders, the bridges' jobs, the LiDAR driver's thread logging beside
#                the window's, the session stream's reader thread and the streamed processing
#                that maps from it); only their test programs are built there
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
threaded_targets="${SANITIZE_TSAN_TARGETS:-test_domain test_platform test_packet_ring_tsan zavrin_capture_tests \
zavrin_capture_recording_tests zavrin_recording_tests zavrin_replay_tests zavrin_mapping_pipeline_tests \
zavrin_scene_store_tests zavrin_scene_store_tsan_test zavrin_viewer_cache_tests \
desktop_settings_tests desktop_camera_pump_tests desktop_capture_device_tests device_silence_tests auto_jobs_tests \
replay_bridge_tests static_cloud_bridge_tests zavrin_pointfiles_reader_tests zavrin_cloud_edit_tests \
zavrin_cloud_edit_scenario_tests}"

configure() {
  local folder="$1" option="$2"
  # Instrumented links take gigabytes each: a few at a time, however many compiles run.
  cmake -S "$root" -B "$root/$folder" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVRIN_BUILD_BENCH=OFF \
    "-D$option=ON" -DCMAKE_JOB_POOLS="link=${SANITIZE_LINKS:-2}" -DCMAKE_JOB_POOL_LINK=link >/dev/null
}

# Cases that measure what the sanitizers change themselves, left out of both runs:
#   LodBuild.RandomOrderKeepsTheProcessWithinTheBudget weighs the growth of the process's resident
#   memory against the LOD build's budget; the checkers' shadow memory grows with every page the
#   build touches and alone is several times the budget.
not_under_sanitizers='^LodBuild\.RandomOrderKeepsTheProcessWithinTheBudget$'

# Under ThreadSanitizer, also left out:
#   SecretServiceRoundTrip.PasswordLivesInTheKeyringAndNowhereElse and
#   SecretServiceFallback.WithoutAServiceThePasswordStaysInMemoryWithANotice run libsecret (the
#   second against a session bus that is not there), whose GLib and GIO worker threads synchronise
#   inside libraries not built for the checker; every report sits between those threads with no
#   frame of ours, and no waiver narrower than all of GLib would silence them.
#   UsableCpus.SharedPoolLimitHoldsTheTaskPoolWhileItLives reads back the limit it sets on TBB's
#   pool, which this build already holds at one thread (tests/support/serial_tbb_under_tsan.cpp);
#   the lower limit wins.
#   LodBuild.IndexIsAssembledInTheMemoryTheInsertPassHeld weighs the resident memory that
#   assembling the index adds, to the megabyte; ThreadSanitizer's shadow, several times every page
#   first touched, alone takes several megabytes there (AddressSanitizer's eighth stays within it).
#   Held*/FullRateRecording.* record the stand-in sensor at its full rate of 7,500 datagrams a
#   second for five to fifteen seconds and count that they all arrived; the checker slows the
#   receive thread, the pump and the writer several times over, so the stand-in's datagrams outrun
#   them. The same cases run at 7,500/s in the plain suite.
#   StreamedProcessing.ProcessFitsASessionLargerThanTheMemoryLeft weighs the resident memory a
#   streamed "process" run takes against what holding the session whole would (about 140 MB);
#   ThreadSanitizer's shadow of every page the run touches alone takes more than that. The
#   stream's reader thread and the mapping from it stay checked by the other streamed cases
#   (StreamedProcessing.APacketLaterThanTheStreamSortsIsLeftOutAndSaid, StreamShortOfItsOutline.*,
#   AutoJobs.ARecordingLargerThanTheMemoryLeft... and the SessionStreaming cases).
not_under_tsan='^SecretServiceRoundTrip\.PasswordLivesInTheKeyringAndNowhereElse$'
not_under_tsan="$not_under_tsan"'|^SecretServiceFallback\.WithoutAServiceThePasswordStaysInMemoryWithANotice$'
not_under_tsan="$not_under_tsan"'|^UsableCpus\.SharedPoolLimitHoldsTheTaskPoolWhileItLives$'
not_under_tsan="$not_under_tsan"'|^LodBuild\.IndexIsAssembledInTheMemoryTheInsertPassHeld$'
not_under_tsan="$not_under_tsan"'|^Held[A-Za-z]*/FullRateRecording\.'
not_under_tsan="$not_under_tsan"'|^StreamedProcessing\.ProcessFitsASessionLargerThanTheMemoryLeft$'

# The filters every run applies besides its choice of tests: soak tests and the cases above, and
# with a third argument more patterns of tests to leave out.
filters() {
  local left_out="$not_under_sanitizers"
  [ -n "${1:-}" ] && left_out="$left_out|$1"
  printf '%s\n' -LE soak -E "$left_out"
}

# run_tests <build folder> <list written by select_tests> [more patterns of tests to leave out]
# The list holds ctest's numbers of the tests, which hold while nothing is built in the folder
# between the choice and the run. It goes to ctest as text: handed the file's name, ctest ran
# every test of the folder.
run_tests() {
  local folder="$1" picked="$2"
  local -a filter
  mapfile -t filter < <(filters "${3:-}")
  ctest --test-dir "$root/$folder" "${filter[@]}" -I "$(cat "$picked")" -j "$jobs" \
    --output-on-failure --timeout 1800
}

# select_tests <build folder> <list> <rule> <value> [more patterns of tests to leave out]
# Writes to <list> the ctest -I list of the tests of the build folder that the rule picks:
#   programs "<names>"  the cases of the named test programs (found through each test's command)
#   xvfb yes|no         the tests that hold the Xvfb lock (they draw with Mesa), or all others
# ctest numbers the tests for -I only after its other filters have dropped some, so the numbers
# are read from a listing under the same filters as the run; the names that list then picks are
# checked against the choice, and a list that picks anything else stops the script.
select_tests() {
  local folder="$1" list="$2" rule="$3" value="$4"
  local -a filter
  mapfile -t filter < <(filters "${5:-}")
  ctest --test-dir "$root/$folder" "${filter[@]}" --show-only=json-v1 | python3 -c '
import json, os, sys
out_path, rule, value = sys.argv[1:4]
def locks(test):
    # A lock list set as one string keeps its semicolons.
    return [name for p in test.get("properties", []) if p["name"] == "RESOURCE_LOCK"
            for lock in p["value"] for name in lock.split(";")]
def picked(test):
    if rule == "programs":
        return any(os.path.basename(word) in value.split() for word in test.get("command") or [])
    return ("xvfb" in locks(test)) == (value == "yes")
tests = json.load(sys.stdin)["tests"]
chosen = [(n, test["name"]) for n, test in enumerate(tests, start=1) if picked(test)]
if not chosen:
    sys.exit("no tests for " + rule + " " + value)
numbers = [str(n) for n, _ in chosen]
with open(out_path, "w") as out:
    out.write(",".join([numbers[0], numbers[0], "1"] + numbers[1:]) + "\n")
with open(out_path + ".names", "w") as out:
    out.write("".join(name + "\n" for _, name in sorted(chosen, key=lambda c: c[1])))
' "$list" "$rule" "$value"
  ctest --test-dir "$root/$folder" "${filter[@]}" -I "$(cat "$list")" --show-only=json-v1 |
    python3 -c 'import json, sys; print("".join(sorted(t["name"] + "\n" for t in json.load(sys.stdin)["tests"])), end="")' |
    diff -q - "$list.names" >/dev/null || {
    echo "sanitize.sh: the ctest numbers in $list pick other tests than chosen" >&2
    exit 1
  }
}

# A failing run does not stop the next one; the script fails if any did.
status=0
if [ "$which" = asan ] || [ "$which" = all ]; then
  configure build-asan ZAVRIN_ASAN
  cmake --build "$root/build-asan" -j "$jobs"
  # The measurements with limits on time are soak tests already.
  select_tests build-asan "$root/build-asan/plain-tests.txt" xvfb no
  select_tests build-asan "$root/build-asan/xvfb-tests.txt" xvfb yes
  run_tests build-asan "$root/build-asan/plain-tests.txt" || status=1
  # Mesa unloads its software renderer when the GL display closes, before the leak check runs, so
  # what it leaks shows as an unknown module that no waiver can name. Loaded ahead, the renderer
  # stays for the check, and the waiver names it (lsan.supp); the sanitizer runtime then is no
  # longer first in the load order, which it accepts when told.
  LD_PRELOAD="$(find /usr/lib/x86_64-linux-gnu/dri -name swrast_dri.so | head -n 1)" \
    ASAN_OPTIONS="$ASAN_OPTIONS:verify_asan_link_order=0" \
    run_tests build-asan "$root/build-asan/xvfb-tests.txt" || status=1
fi
if [ "$which" = tsan ] || [ "$which" = all ]; then
  # Qt's own event loop on every thread instead of GLib's: GLib's internals are not built for the
  # checker and carry no symbols to waive them by (scripts/sanitize/tsan.supp).
  export QT_NO_GLIB=1
  # The time zone named, as the zone the system already has, so local times read the same. Qt
  # calls the C library's tzset() before each local time it reads, and so before every log line,
  # on whichever thread logs. glibc serialises tzset() under a lock of its own that the checker
  # cannot see, and with TZ unset every call frees the zone's name and copies it anew: two threads
  # logging at once (the LiDAR driver's and the GUI's) then read as a race inside glibc. With TZ
  # set, a tzset() after the first only compares the name it already holds.
  export TZ="${TZ:-:/etc/localtime}"
  configure build-tsan ZAVRIN_TSAN
  # shellcheck disable=SC2086 # one word per target
  cmake --build "$root/build-tsan" -j "$jobs" --target $threaded_targets
  select_tests build-tsan "$root/build-tsan/threaded-tests.txt" programs "$threaded_targets" "$not_under_tsan"
  run_tests build-tsan "$root/build-tsan/threaded-tests.txt" "$not_under_tsan" || status=1
fi
exit "$status"

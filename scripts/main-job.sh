#!/usr/bin/env bash
# The main job on a fresh machine: install and build everything, record a synthetic capture
# with the application's own automation, process it into a deliverables folder and say where.
# Without a display the application runs under Xvfb (or Qt's offscreen platform when Xvfb is
# missing). The run keeps its settings and sessions in build/main-job, apart from the user's.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-10}"
if [[ "${ZAVRIN_SKIP_BUILD:-}" != 1 ]]; then
  bash scripts/build.sh
fi
program="$PWD/build/apps/zavrin-desktop/zavrin-desktop"
job="$PWD/build/main-job"
rm -rf "$job"
mkdir -p "$job/home"
export HOME="$job/home" XDG_CONFIG_HOME="$job/home/.config" XDG_DATA_HOME="$job/home/.local/share"
unset XDG_DOCUMENTS_DIR

run_app() {
  if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
    "$program" "$@"
  elif command -v xvfb-run >/dev/null 2>&1; then
    LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s "-screen 0 1600x1000x24" "$program" "$@"
  else
    QT_QPA_PLATFORM=offscreen "$program" "$@"
  fi
}

# The timed capture starts after 1.5 s and records for the given seconds; the screenshot driver
# ends the run once the capture has stopped and its map and trajectory are exported, however long
# a busy machine takes.
echo "main job: recording a ${seconds} s synthetic capture"
ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=1500 ZAVRIN_AUTOCAPTURE_SECONDS="$seconds" \
  ZAVRIN_CAPTURE_PNG="$job/capture.png" ZAVRIN_CAPTURE_PNG_AFTER="AUTOCAPTURE: exported map=" \
  run_app autocapture >"$job/capture.log" 2>&1
session=$(find "$HOME" -name '*.mcap' -printf '%T@ %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-)
if [[ -z "$session" ]]; then
  echo "main job: the capture recorded no session (see $job/capture.log)" >&2
  exit 1
fi
echo "main job: recorded $session"

echo "main job: processing it into deliverables"
status=0
run_app "$session" process >"$job/process.log" 2>&1 || status=$?
line=$(grep -a 'AUTOPROCESS:' "$job/process.log" | tail -n 1 || true)
echo "${line:-main job: processing printed no result (see $job/process.log)}"
if [[ $status -ne 0 ]]; then
  echo "main job: processing ended with code $status" >&2
  exit "$status"
fi
folder="${line##*-> }"
echo "main job: deliverables are in $folder"
ls -l "$folder"

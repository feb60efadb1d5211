#!/usr/bin/env bash
# The screenshot tour: starts the application under Xvfb (Mesa's software GL) once per screen,
# state and size, and saves what the window shows to <build>/screenshots/<shot>-<size>.png for a
# person to look at. Sizes: the smallest window, whose screen area is 1134x666, and 1920x1080.
# Not run by CI. Usage: scripts/screenshots.sh [build folder, default build]
#
# Each screen adds its shots to the SHOTS table below: a name, the arguments the application
# starts with (the first selects the screen), and the environment that brings the screen into
# the state to show (the automation hooks: ZAVRIN_AUTOCAPTURE_*, ZAVRIN_AUTO_*, ...). The grab
# is taken ZAVRIN_CAPTURE_PNG_DELAY_MS after start; the window is sized by ZAVRIN_WINDOW_SIZE.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
program="$build/apps/zavrin-desktop/zavrin-desktop"
out="$build/screenshots"
if [[ ! -x "$program" ]]; then
  echo "screenshots: $program is not built" >&2
  exit 1
fi
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "screenshots: xvfb-run is needed (apt-get install xvfb)" >&2
  exit 1
fi
mkdir -p "$out"

# name | arguments | environment (space-separated NAME=value) | delay before the grab (ms)
#   [| stand-in device run beside the application: "avia", the stand-in Avia on the loopback network]
SHOTS=(
  "capture|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120|12000"
  "capture-idle|capture||4000"
  "capture-lidar-settings|capture live||4000"
  "capture-lidar-connected|capture live||12000|avia"
  # The receiver's and the camera's panels show only in a build with ZAVRIN_SHOW_OPTIONAL_HARDWARE.
  "capture-gnss-settings|capture gnss||4000"
  "capture-camera-settings|capture camera||4000"
  "capture-stopped|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=8|14000"
  "editor-empty|editor||2500"
  "editor-cloud|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz|7000"
  "editor-edit|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz ZAVRIN_AUTO_EDIT=1|9000"
  "editor-crop|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz ZAVRIN_AUTO_CROP=0,0,0,1,1,0.12|9000"
  "readiness-synthetic|readiness||3000"
  "readiness-waiting|readiness live||3000"
  "readiness-ready|readiness live||12000|avia"
)
# size name | window size
SIZES=(
  "1134x666|1200x760"
  "1920x1080|1920x1080"
)

# Every run keeps its settings and sessions in a scratch home, apart from the user's.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

failed=0
for shot in "${SHOTS[@]}"; do
  IFS='|' read -r name arguments environment delay stand_in <<<"$shot"
  for size in "${SIZES[@]}"; do
    IFS='|' read -r size_name window_size <<<"$size"
    home="$scratch/$name-$size_name"
    mkdir -p "$home"
    png="$out/$name-$size_name.png"
    rm -f "$png"
    stand_in_pid=""
    if [[ "${stand_in:-}" == "avia" ]]; then
      /usr/bin/python3 tests/livox_avia/fake_avia.py --log "$home/stand-in-avia.jsonl" --duration 120 \
        --heartbeat-timeout 3 >"$home/stand-in.log" 2>&1 &
      stand_in_pid=$!
    fi
    # shellcheck disable=SC2086
    if env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
        LIBGL_ALWAYS_SOFTWARE=1 QT_QUICK_CONTROLS_STYLE=Basic $environment \
        ZAVRIN_WINDOW_SIZE="$window_size" ZAVRIN_CAPTURE_PNG="$png" ZAVRIN_CAPTURE_PNG_DELAY_MS="$delay" \
        xvfb-run -a -s "-screen 0 2000x1200x24" "$program" $arguments >"$home/run.log" 2>&1 \
        && [[ -s "$png" ]]; then
      echo "screenshots: $png"
    else
      echo "screenshots: $name at $size_name failed (log: kept below)" >&2
      tail -n 20 "$home/run.log" >&2
      failed=1
    fi
    if [[ -n "$stand_in_pid" ]]; then
      kill "$stand_in_pid" 2>/dev/null || true
      wait "$stand_in_pid" 2>/dev/null || true
    fi
  done
done
exit "$failed"

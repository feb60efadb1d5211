#!/usr/bin/env bash
# The screenshot tour: starts the application under Xvfb (Mesa's software GL) once per screen,
# state and size, and saves what the window shows to <build>/screenshots/<shot>-<size>.png for a
# person to look at. Sizes: the smallest window, whose screen area is 1134x666, and 1920x1080.
# The replay screen after processing is saved by its Qt Quick integration case
# (tests/app/qml/tst_replay_integration.qml, replay-processed-*.png in the build's tests/app; run it
# under xvfb-run with QT_QPA_PLATFORM=xcb to see the viewport drawn), since the processing driver
# ends the run when it is done. Not run by CI.
# Usage: scripts/screenshots.sh [build folder, default build] [shell pattern of shot names, default all]
#
# Each screen adds its shots to the SHOTS table below: a name, the arguments the application
# starts with (the first selects the screen), and the environment that brings the screen into
# the state to show (the automation hooks: ZAVRIN_AUTOCAPTURE_*, ZAVRIN_AUTO_*, ...). The grab
# is taken ZAVRIN_CAPTURE_PNG_DELAY_MS after start; the window is sized by ZAVRIN_WINDOW_SIZE.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
only="${2:-*}"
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
#   [| stand-in device run beside the application: "avia", the stand-in Avia on the loopback network,
#      streaming a room with a running device clock; words after it are passed to the stand-in]
#   [| settings the run starts with: "group/key=value" entries separated by ";"]
# "@session" in the arguments or the environment stands for a session that the synthetic capture
# records once, before the first shot that needs it; "@damaged" for a copy of it with 64 bytes
# overwritten from its middle byte on (in a chunk's records: they make up most of the file), its
# closing summary whole.
SHOTS=(
  "capture|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120|12000"
  "capture-idle|capture||4000"
  "capture-lidar-settings|capture live||4000"
  "capture-lidar-connected|capture live||12000|avia"
  # The receiver's and the camera's panels show only in a build with ZAVRIN_SHOW_OPTIONAL_HARDWARE.
  "capture-gnss-settings|capture gnss||4000"
  # An NTRIP link chosen without its caster, then Connect (the start word "gnss" connects).
  "capture-gnss-ntrip-no-caster|capture gnss||4000||gnss/correctionSource=ntrip"
  "capture-camera-settings|capture camera||4000"
  # Start Capture with the GNSS-only source and no receiver: the toolbar says why it did not start.
  "capture-start-refused|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=gnss ZAVRIN_AUTOCAPTURE_START_MS=1500 ZAVRIN_AUTOCAPTURE_SECONDS=120|5000"
  # Start Capture with the live source and no device yet: the toolbar says the start waits for it.
  "capture-start-waits|capture live autocapture|ZAVRIN_AUTOCAPTURE_START_MS=1500 ZAVRIN_AUTOCAPTURE_SECONDS=120|5000"
  "capture-stopped|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=8|14000"
  # The toolbar's Export after that capture: its dialog open, then a typed name accepted.
  "capture-export-dialog|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=8 ZAVRIN_AUTO_CAPTURE_EXPORT=|14000"
  "capture-exported|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=8 ZAVRIN_AUTO_CAPTURE_EXPORT=site-walk|14000"
  "editor-empty|editor||2500"
  "editor-cloud|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz|7000"
  "editor-geotiff-keys|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_geo_proj.las|7000"
  "editor-edit|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz ZAVRIN_AUTO_EDIT=1|9000"
  "editor-crop|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz ZAVRIN_AUTO_CROP=0,0,0,1,1,0.12|9000"
  "editor-export-refused|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz ZAVRIN_AUTO_EDIT=1 ZAVRIN_AUTO_EDIT_EXPORT=/tmp/zavrin-refused-export.e57|9000"
  "readiness-synthetic|readiness||3000"
  "readiness-waiting|readiness live||3000"
  "readiness-ready|readiness live||12000|avia"
  # After a live capture against the stand-in Avia has been stopped: the gates of the next capture.
  "capture-no-data|capture live autocapture|ZAVRIN_AUTOCAPTURE_START_MS=9000 ZAVRIN_AUTOCAPTURE_SECONDS=6|24000|avia --no-data"
  "readiness-after-stop|readiness live autocapture|ZAVRIN_AUTOCAPTURE_START_MS=9000 ZAVRIN_AUTOCAPTURE_SECONDS=4|18000|avia"
  "diag|diag autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120|12000"
  "settings|settings autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120|8000"
  "replay-empty|replay||3000"
  "replay-loaded|@session||8000"
  "replay-playing|replay|ZAVRIN_AUTO_LOAD_PATH=@session ZAVRIN_AUTO_PLAYBACK_SPEED=0.25|7000"
  # The recording with 64 bytes overwritten in its middle: opened, it says it was read in part.
  "replay-read-in-part|@damaged||8000"
  "calib-extrinsic|calib||2500"
  "calib-extrinsic-refused|calib|ZAVRIN_AUTO_CALIBRATION_SOLVE=|2500"
  "calib-leverarm|calib|ZAVRIN_AUTO_CALIBRATION_FLOW=1|2500"
  "calib-timeoffset|calib|ZAVRIN_AUTO_CALIBRATION_FLOW=2|2500"
  "calib-timeoffset-refused|calib|ZAVRIN_AUTO_CALIBRATION_FLOW=2 ZAVRIN_AUTO_CALIBRATION_TIME_OFFSET=/nonexistent/turning.mcap|4000"
  "calib-photometric|calib|ZAVRIN_AUTO_CALIBRATION_FLOW=3|2500"
  "calib-sequoia|calib|ZAVRIN_AUTO_CALIBRATION_FLOW=4|2500"
  "pointcloudview-intensity|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120 ZAVRIN_CAPTURE_COLOR_MODE=0|12000"
  "pointcloudview-height|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120 ZAVRIN_CAPTURE_COLOR_MODE=1|12000"
  "pointcloudview-range|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120 ZAVRIN_CAPTURE_COLOR_MODE=2|12000"
  "pointcloudview-time|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120 ZAVRIN_CAPTURE_COLOR_MODE=3|12000"
  "pointcloudview-flat|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120 ZAVRIN_CAPTURE_COLOR_MODE=4|12000"
  "pointcloudview-truecolour|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120 ZAVRIN_CAPTURE_COLOR_MODE=5|12000"
  "pointcloudview-class|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120 ZAVRIN_CAPTURE_COLOR_MODE=6|12000"
  "pointcloudview-return|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120 ZAVRIN_CAPTURE_COLOR_MODE=7|12000"
  "home|home||5000"
  "home-capturing|home autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120|6000"
  "capture-diagnostics|capture autocapture diagnostics|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120|12000"
  "capture-jobs|capture autocapture jobs|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120|12000"
  "capture-console|capture autocapture console|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120|12000"
  "editor-tool-crop|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz ZAVRIN_AUTO_CROP=0.25,0.25,0,0.75,0.75,1 ZAVRIN_AUTO_EDITOR_TOOL=crop ZAVRIN_AUTO_EDITOR_TAB=history|9000"
  "editor-tool-outliers|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz ZAVRIN_AUTO_EDITOR_TOOL=outliers ZAVRIN_AUTO_EDITOR_TAB=classes|9000"
  "editor-tool-plane|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz ZAVRIN_AUTO_EDITOR_TOOL=plane ZAVRIN_AUTO_EDITOR_TAB=stats|9000"
  "editor-tool-cluster|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz ZAVRIN_AUTO_EDITOR_TOOL=cluster ZAVRIN_AUTO_EDITOR_TAB=measures|9000"
  "editor-tool-annotate|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz ZAVRIN_AUTO_EDITOR_TOOL=annotate ZAVRIN_AUTO_EDITOR_TAB=history|9000"
  "editor-tool-measure|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz ZAVRIN_AUTO_EDITOR_TOOL=measure ZAVRIN_AUTO_EDITOR_TAB=stats|9000"
)
# size name | window size
SIZES=(
  "1134x666|1200x760"
  "1920x1080|1920x1080"
)

# Every run keeps its settings and sessions in a scratch home, apart from the user's.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

# Records a few seconds of the synthetic source with the application itself (the recording is
# finalised when the grab ends the run) and prints the path of a copy whose path has no blank,
# since the table's words are split at blanks.
record_session() {
  local home="$scratch/recording"
  mkdir -p "$home"
  env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    LIBGL_ALWAYS_SOFTWARE=1 QT_QUICK_CONTROLS_STYLE=Basic ZAVRIN_AUTOCAPTURE_SOURCE=synthetic \
    ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=6 ZAVRIN_CAPTURE_PNG="$home/recording.png" \
    ZAVRIN_CAPTURE_PNG_DELAY_MS=9000 xvfb-run -a -s "-screen 0 2000x1200x24" "$program" capture autocapture \
    >"$home/run.log" 2>&1 || true
  local recorded
  recorded="$(find "$home" -name '*.mcap' -size +1k | head -n 1)"
  if [[ -n "$recorded" ]] && cp "$recorded" "$scratch/session.mcap"; then
    echo "$scratch/session.mcap"
  fi
}
session=""

# Prints the path of a copy of the recorded session with 64 bytes in its middle overwritten, as a
# copy off a failing card leaves one.
damage_session() {
  local damaged="$scratch/damaged.mcap"
  cp "$1" "$damaged" || return 0
  local size
  size="$(stat -c %s "$damaged")"
  head -c 64 /dev/zero | tr '\0' '\245' | dd of="$damaged" bs=1 seek=$((size / 2)) conv=notrunc status=none \
    && echo "$damaged"
}
damaged=""

# Writes "group/key=value;..." into the settings file the application reads under that home.
write_settings() {
  local file="$1/.config/Obrelle Capture/Obrelle Capture.conf"
  mkdir -p "$(dirname "$file")"
  local entry group key value
  IFS=';' read -ra entries <<<"$2"
  for entry in "${entries[@]}"; do
    group="${entry%%/*}"
    key="${entry#*/}"
    value="${key#*=}"
    key="${key%%=*}"
    printf '[%s]\n%s=%s\n' "$group" "$key" "$value" >>"$file"
  done
}

failed=0
for shot in "${SHOTS[@]}"; do
  IFS='|' read -r name arguments environment delay stand_in settings <<<"$shot"
  # shellcheck disable=SC2053
  [[ "$name" == $only ]] || continue
  if [[ "$arguments$environment" == *@session* || "$arguments$environment" == *@damaged* ]]; then
    if [[ -z "$session" ]]; then
      session="$(record_session)"
    fi
    if [[ -z "$session" ]]; then
      echo "screenshots: $name needs a recorded session and none could be recorded" >&2
      failed=1
      continue
    fi
    if [[ "$arguments$environment" == *@damaged* && -z "$damaged" ]]; then
      damaged="$(damage_session "$session")"
    fi
    if [[ "$arguments$environment" == *@damaged* && -z "$damaged" ]]; then
      echo "screenshots: $name needs a damaged copy of the session and none could be made" >&2
      failed=1
      continue
    fi
    arguments="${arguments//@session/$session}"
    environment="${environment//@session/$session}"
    arguments="${arguments//@damaged/$damaged}"
    environment="${environment//@damaged/$damaged}"
  fi
  for size in "${SIZES[@]}"; do
    IFS='|' read -r size_name window_size <<<"$size"
    home="$scratch/$name-$size_name"
    mkdir -p "$home"
    if [[ -n "${settings:-}" ]]; then
      write_settings "$home" "$settings"
    fi
    png="$out/$name-$size_name.png"
    rm -f "$png"
    stand_in_pid=""
    read -r stand_in_kind stand_in_arguments <<<"${stand_in:-}"
    if [[ "${stand_in_kind:-}" == "avia" ]]; then
      # shellcheck disable=SC2086
      /usr/bin/python3 tests/livox_avia/fake_avia.py --log "$home/stand-in-avia.jsonl" --duration 120 \
        --heartbeat-timeout 3 --scene ${stand_in_arguments:-} >"$home/stand-in.log" 2>&1 &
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

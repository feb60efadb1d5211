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
SHOTS=(
  "capture|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=120|12000"
  "capture-idle|capture||4000"
  "capture-stopped|capture autocapture|ZAVRIN_AUTOCAPTURE_SOURCE=synthetic ZAVRIN_AUTOCAPTURE_START_MS=500 ZAVRIN_AUTOCAPTURE_SECONDS=8|14000"
  "editor-empty|editor||2500"
  "editor-cloud|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz|7000"
  "editor-edit|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz ZAVRIN_AUTO_EDIT=1|9000"
  "editor-crop|editor|ZAVRIN_AUTO_VIEWER_PATH=$PWD/tests/data/las-laz/laspy/autzen_trim.laz ZAVRIN_AUTO_CROP=0,0,0,1,1,0.12|9000"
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

failed=0
for shot in "${SHOTS[@]}"; do
  IFS='|' read -r name arguments environment delay <<<"$shot"
  for size in "${SIZES[@]}"; do
    IFS='|' read -r size_name window_size <<<"$size"
    home="$scratch/$name-$size_name"
    mkdir -p "$home"
    png="$out/$name-$size_name.png"
    rm -f "$png"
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
  done
done
exit "$failed"

#!/usr/bin/env bash
# Installs the npm packages of the repository: the independent readers that tests use to check the
# files we write (tests/peers) and the interface's fonts (apps/zavrin-desktop/fonts), which the
# build embeds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

# install_folder <folder> [npm options]
install_folder() {
  local folder="$1"
  shift
  cd "$root/$folder"
  if [ -d node_modules ] && [ node_modules -nt package.json ]; then
    return 0
  fi
  local attempt
  for attempt in 1 2 3; do
    if npm install --no-audit --no-fund --loglevel=error "$@"; then
      touch node_modules
      return 0
    fi
    echo "install-peers: npm install failed in $folder (attempt $attempt)" >&2
    sleep 5
  done
  return 1
}

install_folder tests/peers
# The font packages' own install script only reports the installation to their publisher.
IBM_TELEMETRY_DISABLED=true install_folder apps/zavrin-desktop/fonts --ignore-scripts

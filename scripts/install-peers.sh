#!/usr/bin/env bash
# Installs the independent readers (npm packages) that tests use to check the files we write.
set -euo pipefail
cd "$(dirname "$0")/../tests/peers"
if [ -d node_modules ] && [ node_modules -nt package.json ]; then
  exit 0
fi
for attempt in 1 2 3; do
  if npm install --no-audit --no-fund --loglevel=error; then
    touch node_modules
    exit 0
  fi
  echo "install-peers: npm install failed (attempt $attempt)" >&2
  sleep 5
done
exit 1

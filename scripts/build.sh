#!/usr/bin/env bash
# Installs the dependencies, then configures and builds everything (tests and benchmarks too).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/install-peers.sh
if command -v ccache >/dev/null 2>&1; then
  ccache --max-size=8G >/dev/null
  # Let clones in other folders (CI) reuse the cache: paths are hashed relative to the checkout.
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"

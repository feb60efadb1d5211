#!/usr/bin/env bash
# Runs the test suite of an existing build. Long soak and stress tests carry the label "soak"
# and are left out here; run them with: ctest --test-dir build -L soak
set -euo pipefail
cd "$(dirname "$0")/.."
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
ctest --test-dir build -LE soak -j "$(nproc)" --output-on-failure --timeout 600

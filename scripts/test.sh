#!/usr/bin/env bash
# Builds everything and runs every test. Tests that need a desktop run inside a
# private X server with a window manager and the accessibility bus.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
bash scripts/build.sh
exec bash scripts/with-desktop.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j "${TEST_JOBS:-8}" "$@"

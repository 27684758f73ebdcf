#!/usr/bin/env bash
# The main job: install what the build needs, build, assemble the bundle tree,
# say where it is, and start Velmiro from it (scripts/run-built.sh says how).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
echo "Bundle tree: $BUILD_DIR/bundle ($(find "$BUILD_DIR/bundle" -type f | wc -l) files)"
exec bash scripts/run-built.sh "$@"

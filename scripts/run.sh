#!/usr/bin/env bash
# The main job: install what the build needs, build, assemble the bundle tree,
# show it, and start Velmiro from it (scripts/run-built.sh says how).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
echo "Bundle tree:"
(cd "$BUILD_DIR/bundle" && find . -type f | sort)
exec bash scripts/run-built.sh "$@"

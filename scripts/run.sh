#!/usr/bin/env bash
# The main job: install what the build needs, build, assemble the bundle tree and
# show it. Later steps of the system extend this with the programs themselves.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
echo "Bundle tree:"
(cd "$BUILD_DIR/bundle" && find . -type f | sort)

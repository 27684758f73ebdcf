#!/usr/bin/env bash
# The main job: install what the build needs, build, assemble the bundle tree,
# show it, and start Velmiro from it. With a display, Velmiro runs until you quit
# it; without one, it runs for VELMIRO_RUN_SECONDS (default 8) on a private X
# server and the script reports its window. VELMIRO_HOME_URL points its home at
# another web app (for example a local stand-in); otherwise it is the build's
# production web origin.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
echo "Bundle tree:"
(cd "$BUILD_DIR/bundle" && find . -type f | sort)

app="$BUILD_DIR/bundle/Velmiro.app/Contents/MacOS/Velmiro"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$app" "$@"
fi
echo "No display: running Velmiro for ${VELMIRO_RUN_SECONDS:-8} seconds on a private X server"
exec bash scripts/with-desktop.sh bash scripts/run-briefly.sh "$app" "$@"

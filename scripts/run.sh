#!/usr/bin/env bash
# The main job: install what the build needs, build, assemble the bundle tree,
# show it, and start Velmiro from it. With a display, Velmiro runs until you quit
# it; without one, it runs for VELMIRO_RUN_SECONDS (default 8) on a private X
# server, the script reports its window and saves a screenshot of it beside the
# build. The home is the stand-in web app (tools/webapp), started here on
# 127.0.0.1: its page drives the connection through the page bridge, the host,
# the service and the stand-in runtime. An explicit VELMIRO_HOME_URL wins.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
echo "Bundle tree:"
(cd "$BUILD_DIR/bundle" && find . -type f | sort)

app="$BUILD_DIR/bundle/Velmiro.app/Contents/MacOS/Velmiro"
webapp_pid=""
stop_webapp() { [ -n "$webapp_pid" ] && kill "$webapp_pid" 2>/dev/null; wait "$webapp_pid" 2>/dev/null || true; }
if [ -z "${VELMIRO_HOME_URL:-}" ]; then
  webapp_out="$(mktemp)"
  python3 tools/webapp/standin_webapp.py --port 0 >"$webapp_out" &
  webapp_pid=$!
  trap stop_webapp EXIT
  for _ in $(seq 1 100); do
    grep -q '^listening ' "$webapp_out" && break
    kill -0 "$webapp_pid" 2>/dev/null || { echo "The stand-in web app did not start"; exit 1; }
    sleep 0.05
  done
  VELMIRO_HOME_URL="$(sed -n 's/^listening //p' "$webapp_out")"
  rm -f "$webapp_out"
  echo "Stand-in web app at $VELMIRO_HOME_URL"
fi
export VELMIRO_HOME_URL
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  "$app" "$@"
  exit $?
fi
export VELMIRO_SCREENSHOT="$(cd "$BUILD_DIR" && pwd)/velmiro-window.png"
echo "No display: running Velmiro for ${VELMIRO_RUN_SECONDS:-8} seconds on a private X server"
bash scripts/with-desktop.sh bash scripts/run-briefly.sh "$app" "$@"

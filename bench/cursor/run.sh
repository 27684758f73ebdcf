#!/usr/bin/env bash
# Command-to-screen latency of `orvanes --cursor` against `xdotool windowmove --sync`.
set -euo pipefail
command -v xdotool >/dev/null || sudo apt-get install -y --no-install-recommends xdotool
exec "$BUILD_DIR/bench/cursor_latency"

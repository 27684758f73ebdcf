#!/usr/bin/env bash
# The wlroots backend on a headless sway desktop (scripts/with-wayland-desktop.sh,
# a session of its own): a display observation against grim copying the same
# output into a JPEG (Debian's grim writes no JPEG itself: its PPM goes through
# cjpeg at quality 80), and an app observation of the test app (about 150
# elements) against a pyatspi walk doing the same work (the same caps, the
# same elements read). Medians of 20 and 5
# runs. The programs are staged where the session's user reaches them.
set -euo pipefail
command -v sway >/dev/null || apt-get install -y --no-install-recommends sway
command -v grim >/dev/null || apt-get install -y --no-install-recommends grim
command -v cjpeg >/dev/null || apt-get install -y --no-install-recommends libjpeg-turbo-progs
stage="$BUILD_DIR/bin/orvanes:$BUILD_DIR/bin/orvanes-platform.so:$BUILD_DIR/bin/orvanes-apps.so"
stage="$stage:$BUILD_DIR/bin/orvanes-screen.so:$BUILD_DIR/bin/orvanes-wlr-screen.so"
stage="$stage:$BUILD_DIR/bin/orvanes-cursor.so:$BUILD_DIR/bin/velmiro-test-app"
stage="$stage:$VELMIRO_ROOT/bench/timing.py:$VELMIRO_ROOT/bench/observe/pyatspi_observe.py"
stage="$stage:$VELMIRO_ROOT/bench/lib/pyatspi_numbered.py:$VELMIRO_ROOT/bench/lib/desktop-inside.sh"
VELMIRO_WAYLAND_STAGE="$stage" bash "$VELMIRO_ROOT/scripts/with-wayland-desktop.sh" \
  "$VELMIRO_ROOT/bench/sway/inside.sh" "${BENCH_RUNS:-20}"

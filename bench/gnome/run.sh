#!/usr/bin/env bash
# The GNOME backend on a headless GNOME Shell of its own
# (scripts/with-gnome-desktop.sh, inside the runner's desktop): a display
# observation against the desktop portal's own Screenshot of the same monitor,
# an app observation of the test app against a pyatspi walk of the same
# window, and a click by element index. The screen-cast token and the
# Screenshot portal's grant are made once first (the "Screen Share" dialog
# answered through its accessibility tree).
set -euo pipefail
command -v gnome-shell >/dev/null || bash "$VELMIRO_ROOT/scripts/install-deps.sh"
VELMIRO_GNOME_ALLOWED="$BUILD_DIR/bin" VELMIRO_GNOME_ORVANES="$BUILD_DIR/bin/orvanes" \
  VELMIRO_GNOME_TEST_APP="$BUILD_DIR/bin/velmiro-test-app" \
  VELMIRO_GNOME_TEST_EXTENSION="$VELMIRO_ROOT/computer/gnome/testing/test-extension" \
  bash "$VELMIRO_ROOT/scripts/with-gnome-desktop.sh" bash "$VELMIRO_ROOT/bench/gnome/inside.sh" \
  "$VELMIRO_ROOT" "${BENCH_RUNS:-20}"

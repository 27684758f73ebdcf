#!/usr/bin/env bash
# The KDE backend on a headless KWin of its own (scripts/with-kde-desktop.sh,
# inside the runner's desktop): a display observation against a bare
# ScreenShot2 capture plus a TurboJPEG encode (the floor), and an app
# observation of the test app against a pyatspi walk of the same window.
# orvanes and the floor are declared to KWin first, as the onboarding does.
set -euo pipefail
command -v kwin_wayland >/dev/null || bash "$VELMIRO_ROOT/scripts/install-deps.sh"
VELMIRO_KDE_ORVANES="$BUILD_DIR/bin/orvanes" VELMIRO_KDE_TEST_APP="$BUILD_DIR/bin/velmiro-test-app" \
  bash "$VELMIRO_ROOT/scripts/with-kde-desktop.sh" bash "$VELMIRO_ROOT/bench/kde/inside.sh" \
  "$VELMIRO_ROOT" "$BUILD_DIR" "${BENCH_RUNS:-20}"

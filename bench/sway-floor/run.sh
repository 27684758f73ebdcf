#!/usr/bin/env bash
# The wlroots display observation against its floor, on a headless sway
# desktop of its own (scripts/with-wayland-desktop.sh): orvanes
# {"operation":"observe"} of the 1920x1080 output (a 1600x900 JPEG) against
# velmiro-bench-sway-floor (bench/sway-floor/floor.c: one connection, one
# wlr-screencopy frame, one TurboJPEG encode at quality 80, nothing else).
# 20 runs each, alternating, medians of the whole processes; every run of
# either must have succeeded (ours answered a success, the floor wrote its
# JPEG) or the line says FAILED. Goal: at most 1.3.
set -euo pipefail
command -v sway >/dev/null || apt-get install -y --no-install-recommends sway
stage="$BUILD_DIR/bin/orvanes:$BUILD_DIR/bin/orvanes-platform.so:$BUILD_DIR/bin/orvanes-apps.so"
stage="$stage:$BUILD_DIR/bin/orvanes-screen.so:$BUILD_DIR/bin/orvanes-wlr-screen.so:$BUILD_DIR/bin/orvanes-cursor.so"
stage="$stage:$BUILD_DIR/bin/velmiro-bench-sway-floor:$VELMIRO_ROOT/bench/timing.py"
VELMIRO_WAYLAND_STAGE="$stage" bash "$VELMIRO_ROOT/scripts/with-wayland-desktop.sh" \
  "$VELMIRO_ROOT/bench/sway-floor/inside.sh" "${BENCH_RUNS:-20}"

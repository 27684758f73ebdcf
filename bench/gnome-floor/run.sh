#!/usr/bin/env bash
# The GNOME display observation against its floors, on a headless GNOME Shell
# of its own (scripts/with-gnome-desktop.sh): the screen-cast token made once
# first (bench/gnome/consent.py), then orvanes {"operation":"observe"} of the
# 1920x1080 monitor (a 1600x900 JPEG) against `velmiro-bench-gnome-floor
# oneshot` (bench/gnome-floor/floor.c: start a cast of the monitor through the
# compositor's own interface, its first frame over PipeWire, one TurboJPEG
# encode at quality 80, stop), 20 runs each, alternating, medians of the whole
# processes; every run of either must have succeeded, or the line says FAILED.
# Goal: at most 1.3. Then the steady floor (a frame held from a running stream
# + encode), for context.
set -euo pipefail
command -v gnome-shell >/dev/null || bash "$VELMIRO_ROOT/scripts/install-deps.sh"
VELMIRO_GNOME_ALLOWED="$BUILD_DIR/bin" VELMIRO_GNOME_ORVANES="$BUILD_DIR/bin/orvanes" \
  VELMIRO_GNOME_TEST_EXTENSION="$VELMIRO_ROOT/computer/gnome/testing/test-extension" \
  bash "$VELMIRO_ROOT/scripts/with-gnome-desktop.sh" bash "$VELMIRO_ROOT/bench/gnome-floor/inside.sh" \
  "$VELMIRO_ROOT" "${BENCH_RUNS:-20}" "$BUILD_DIR/bin/velmiro-bench-gnome-floor"

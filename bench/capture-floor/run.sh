#!/usr/bin/env bash
# A display screenshot against its floor: `orvanes` {"operation":"observe"}
# (grab without its own windows, pointer drawn in, reduced to 1600x900, JPEG at
# quality 80, base64 in JSON) against bench/capture-floor/floor.cpp (one
# XShmGetImage of the screen and one TurboJPEG encode at quality 80 of all its
# pixels, written out raw). Both whole processes, alternating, medians.
set -euo pipefail
orvanes="$BUILD_DIR/bin/orvanes"
floor="$BUILD_DIR/bench/bench_capture_floor"
request="$BENCH_TMP/observe.json"
printf '%s' '{"operation":"observe"}' > "$request"
runs="${BENCH_RUNS:-30}"
"$floor" > "$BENCH_TMP/floor.jpg"
read -r ours tool < <(python3 "$VELMIRO_ROOT/bench/timing.py" "$runs" "$request" "$orvanes" -- "$floor")
[ "$ours" = FAILED ] && { echo "capture-floor: display observe against its floor: FAILED ($tool)"; exit 0; }
ratio="$(python3 -c "print(f'{$ours / $tool:.2f}')")"
verdict=OK
python3 -c "import sys; sys.exit(0 if $ours <= 1.3 * $tool else 1)" || verdict=OVER
echo "capture-floor: $runs runs each (median); floor JPEG $(stat -c %s "$BENCH_TMP/floor.jpg") bytes"
echo "capture-floor: display screenshot 1920x1080 to 1600x900 JPEG: ours $ours ms, XShm + TurboJPEG floor $tool ms, ratio $ratio (at most 1.3) $verdict"

#!/usr/bin/env bash
# orvanes "click" by element index (element 120 of the test app's window, shown
# with 144 buttons: 150 elements, the observation's cap), each after a fresh
# observation, against a pyatspi script that finds the app, walks the window to
# the same element and performs its action. 20 runs each, alternating; medians
# and ratios (goal: at most 1/3, the click's fixed 0.1 s pause included).
set -euo pipefail
orvanes="$BUILD_DIR/bin/orvanes"
testapp="$BUILD_DIR/bin/velmiro-test-app"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/lib/x11-apps.sh
source "$VELMIRO_ROOT/bench/lib/x11-apps.sh"

"$testapp" --buttons=144 >"$BENCH_TMP/app.log" 2>/dev/null &
pids+=($!)
testpid=$!
# Bounded wait until the window answers an observation with all its elements.
for _ in $(seq 1 100); do
  if printf '%s' '{"operation":"observe","app":"velmiro-test-app"}' | "$orvanes" | grep -q '"index":120'; then
    break
  fi
  sleep 0.1
done
# For its first seconds the window's focused entry blinks its cursor, and on
# Xvfb's software GL every frame of that keeps the app busy: measure once the
# app is idle (bounded wait).
ticks() { awk '{print $14 + $15}' "/proc/$testpid/stat"; }
for i in $(seq 1 60); do
  a=$(ticks); sleep 0.5; b=$(ticks)
  [ $((b - a)) -le 2 ] && break
done
echo "click: the app was idle after $(( (i + 1) / 2 )) s"
/usr/bin/python3 "$here/click_runs.py" "$orvanes" "$testpid" 120 20 "$BENCH_TMP/app.log"

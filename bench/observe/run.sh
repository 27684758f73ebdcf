#!/usr/bin/env bash
# orvanes "observe" of one app window against the same work done with pyatspi
# (bench/observe/pyatspi_observe.py: the walk with the same caps and the reads of
# each element's description): the test app with 50, 150, 600 and 1,500 buttons,
# gtk3-widget-factory and Mousepad, with the D-Bus calls each makes for one
# observation; and "apps" with 10 windows open against
# `xdotool search --onlyvisible .`. Medians of 5 runs each, alternating.
set -euo pipefail
orvanes="$BUILD_DIR/bin/orvanes"
testapp="$BUILD_DIR/bin/velmiro-test-app"
py=/usr/bin/python3
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/lib/x11-apps.sh
source "$VELMIRO_ROOT/bench/lib/x11-apps.sh"

now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# Waits (bounded) until the app's window answers an observation.
ready() {
  for _ in $(seq 1 100); do
    if printf '%s' "{\"operation\":\"observe\",\"app\":\"$1\"}" | "$orvanes" | grep -q '"success":true'; then
      return 0
    fi
    sleep 0.1
  done
  echo "observe: $1 never answered" >&2
  return 1
}

# For its first seconds the test app's focused entry blinks its cursor, and on
# Xvfb's software GL every frame of that keeps the app busy: measure once the
# app is idle (bounded wait).
idle() {
  local a b
  for _ in $(seq 1 60); do
    a=$(awk '{print $14 + $15}' "/proc/$1/stat"); sleep 0.5; b=$(awk '{print $14 + $15}' "/proc/$1/stat")
    [ $((b - a)) -le 2 ] && return 0
  done
}

report() {  # name what ours tool theirs limit
  local ratio ok
  ratio=$(awk "BEGIN {print $3 / $5}")
  ok=$(awk "BEGIN {print ($ratio <= $6) ? 1 : 0}")
  printf '%s: %s: ours %.3f s, %s %.3f s, ratio %.2f (at most %s) %s\n' "$1" "$2" "$3" "$4" "$5" "$ratio" "$6" \
    "$([ "$ok" = 1 ] && echo OK || echo OVER)"
}

# The test app with 50, 150, 600 and 1,500 buttons (the observation stops at
# 150 elements): a cost that grows faster than the elements returned shows.
for buttons in 50 150 600 1500; do
  "$testapp" --buttons=$buttons >/dev/null 2>&1 &
  testpid=$!
  pids+=($testpid)
  shown "$testpid"
  ready velmiro-test-app
  idle "$testpid"
  "$py" "$here/observe_runs.py" "$orvanes" velmiro-test-app "$testpid" 5 0.15 "test app, $buttons buttons"
  kill "$testpid"
  wait "$testpid" 2>/dev/null || true
done

gtk3-widget-factory >/dev/null 2>&1 &
factorypid=$!
pids+=($factorypid)
shown "$factorypid"
ready gtk3-widget-factory
"$py" "$here/observe_runs.py" "$orvanes" gtk3-widget-factory "$factorypid" 5 0.3 "gtk3-widget-factory window"
kill "$factorypid"; wait "$factorypid" 2>/dev/null || true

XDG_CONFIG_HOME="$BENCH_TMP/config" mousepad --disable-server >/dev/null 2>&1 &
mousepadpid=$!
pids+=($mousepadpid)
shown "$mousepadpid"
ready org.xfce.mousepad
"$py" "$here/observe_runs.py" "$orvanes" org.xfce.mousepad "$mousepadpid" 5 0.3 "Mousepad window"
kill "$mousepadpid"; wait "$mousepadpid" 2>/dev/null || true

# Ten windows in all on the desktop.
for _ in 1 2 3 4 5 6 7 8 9 10; do
  xterm -geometry 60x20 >/dev/null 2>&1 &
  pids+=($!)
done
for _ in $(seq 1 100); do
  [ "$(xdotool search --onlyvisible --class xterm 2>/dev/null | wc -l)" -ge 10 ] && break
  sleep 0.1
done
apps_time() {
  for _ in 1 2 3 4 5; do
    t0=$(now); printf '%s' '{"operation":"apps"}' | "$orvanes" >/dev/null; t1=$(now); awk "BEGIN {print $t1 - $t0}"
  done | median
}
xdotool_time() {
  for _ in 1 2 3 4 5; do
    t0=$(now); xdotool search --onlyvisible . >/dev/null 2>&1 || true; t1=$(now); awk "BEGIN {print $t1 - $t0}"
  done | median
}
report observe "apps with 10 windows" "$(apps_time)" xdotool "$(xdotool_time)" 1.0

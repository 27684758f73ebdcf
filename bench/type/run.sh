#!/usr/bin/env bash
# orvanes "type" of 200 characters against `xdotool type --delay 0` into the
# same window, focused for xdotool first (untimed: GTK apps ignore events sent
# to a window that is not focused): Mousepad, which takes the text as key
# events (each chunk of 20 characters followed by the typing's 10 ms pause),
# the test app, whose focused entry takes it through the accessibility
# text interface, and a focused xterm (it takes no event sent to it, and is
# off the accessibility bus), into which the text is typed through XTEST one
# character at a time, each only while the window holds the focus; `cat`
# there writes what arrived to a file. Each timed request follows a fresh
# observation (untimed); after every run the app's text is read back: all 200 characters must have
# arrived, from either tool, or the line says FAILED. 10 runs each,
# alternating, medians (goals: at most 2 by events, 1.5 by the accessibility
# text path). bench/type-floor runs the same with our fixed pauses taken off.
set -euo pipefail
orvanes="$BUILD_DIR/bin/orvanes"
testapp="$BUILD_DIR/bin/velmiro-test-app"
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=bench/lib/x11-apps.sh
source "$VELMIRO_ROOT/bench/lib/x11-apps.sh"

# The window and the pid an observation of the app answers with, once it
# answers (bounded).
window_of() {
  for _ in $(seq 1 100); do
    local id
    id=$(printf '%s' "{\"operation\":\"observe\",\"app\":\"$1\"}" | "$orvanes" |
      /usr/bin/python3 -c 'import json,sys; a=json.load(sys.stdin); r=a.get("result",{}); print("%s %s" % (r["window_id"], r["app"]["pid"]) if a.get("success") else "")')
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.1
  done
  echo "type: $1 never answered" >&2
  return 1
}

XDG_CONFIG_HOME="$BENCH_TMP/config" mousepad --disable-server >/dev/null 2>&1 &
mousepadpid=$!
pids+=($mousepadpid)
shown "$mousepadpid"
read -r window pid <<<"$(window_of org.xfce.mousepad)"
# Mousepad in the background, behind a window of the person's own: there it
# tells no focused element, and takes the text as key events.
xterm -title person >/dev/null 2>&1 &
personpid=$!
pids+=($personpid)
for _ in $(seq 1 100); do
  active=$(xdotool getactivewindow 2>/dev/null || true)
  [ -n "$active" ] && [ "$active" != "$window" ] && [ "$(xdotool getwindowpid "$active" 2>/dev/null)" != "$pid" ] && break
  sleep 0.1
done
/usr/bin/python3 "$here/type_runs.py" "$orvanes" org.xfce.mousepad "$pid" "$window" event 10 2 \
  "200 characters into Mousepad by events" "$active"
kill "$mousepadpid" "$personpid"; wait "$mousepadpid" "$personpid" 2>/dev/null || true

"$testapp" >/dev/null 2>&1 &
testpid=$!
pids+=($testpid)
shown "$testpid"
read -r window pid <<<"$(window_of velmiro-test-app)"
/usr/bin/python3 "$here/type_runs.py" "$orvanes" velmiro-test-app "$pid" "$window" accessibility 10 1.5 \
  "200 characters into the test app by its text interface"
kill "$testpid"; wait "$testpid" 2>/dev/null || true

typed="$BENCH_TMP/typed.txt"
: >"$typed"
xterm -title typed -e sh -c "stty -icanon -echo; exec cat >>'$typed'" >/dev/null 2>&1 &
xtermpid=$!
pids+=($xtermpid)
shown "$xtermpid"
read -r window pid <<<"$(window_of xterm)"
xdotool windowactivate --sync "$window"
TYPED_INTO="$typed" /usr/bin/python3 "$here/type_runs.py" "$orvanes" xterm "$pid" "$window" event 10 2 \
  "200 characters typed into a focused xterm"

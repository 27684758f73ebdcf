#!/usr/bin/env bash
# orvanes "observe" of one app window against a pyatspi walk of the same window
# (the test app: about 150 actionable elements; gtk3-widget-factory, where GTK 3's
# cache makes pyatspi fast), and "apps" with 10 windows open against
# `xdotool search --onlyvisible .`. Medians of 5 runs each.
set -euo pipefail
orvanes="$BUILD_DIR/bin/orvanes"
testapp="$BUILD_DIR/bin/velmiro-test-app"
py=/usr/bin/python3
here="$(cd "$(dirname "$0")" && pwd)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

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

observe_time() {
  local app="$1" t0 t1
  for _ in 1 2 3 4 5; do
    t0=$(now)
    printf '%s' "{\"operation\":\"observe\",\"app\":\"$app\"}" | "$orvanes" >"$BENCH_TMP/out.json"
    t1=$(now)
    grep -q '"success":true' "$BENCH_TMP/out.json" || { echo "observe failed: $(head -c 300 "$BENCH_TMP/out.json")" >&2; return 1; }
    awk "BEGIN {print $t1 - $t0}"
  done | median
}

walk_time() {
  for _ in 1 2 3 4 5; do "$py" "$here/pyatspi_walk.py" "$1" | cut -d' ' -f1; done | median
}

report() {  # name what ours tool theirs limit
  local ratio ok
  ratio=$(awk "BEGIN {print $3 / $5}")
  ok=$(awk "BEGIN {print ($ratio <= $6) ? 1 : 0}")
  printf '%s: %s: ours %.3f s, %s %.3f s, ratio %.2f (at most %s) %s\n' "$1" "$2" "$3" "$4" "$5" "$ratio" "$6" \
    "$([ "$ok" = 1 ] && echo OK || echo OVER)"
}

"$testapp" >/dev/null 2>&1 &
pids+=($!)
testpid=$!
ready velmiro-test-app
elements=$(printf '%s' '{"operation":"observe","app":"velmiro-test-app"}' | "$orvanes" | grep -o '"index":' | wc -l)
echo "observe: test app: $((elements / 2)) elements; pyatspi walk: $("$py" "$here/pyatspi_walk.py" "$testpid" | cut -d' ' -f2) nodes"
report observe "test app window" "$(observe_time velmiro-test-app)" pyatspi "$(walk_time "$testpid")" 0.2

gtk3-widget-factory >/dev/null 2>&1 &
pids+=($!)
factorypid=$!
ready gtk3-widget-factory
report observe "gtk3-widget-factory window" "$(observe_time gtk3-widget-factory)" pyatspi "$(walk_time "$factorypid")" 1.0

# Ten windows in all on the desktop.
for _ in 1 2 3 4 5 6 7 8; do
  xterm -geometry 60x20 >/dev/null 2>&1 &
  pids+=($!)
done
for _ in $(seq 1 100); do
  [ "$(xdotool search --onlyvisible --class xterm 2>/dev/null | wc -l)" -ge 8 ] && break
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

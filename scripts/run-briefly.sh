#!/usr/bin/env bash
# Inside the private desktop: start Velmiro ("$@"), wait until its main window
# shows what the run is for, report it, save a screenshot of the main window,
# and stop it.
#
# With VELMIRO_PAGE_REPORT (the stand-in web app's output, tools/webapp) the
# wait is over once the page said which connection status it shows and the
# screen shows it (the stand-in paints a shown status's box #d4ecd4); without,
# once the main window is on the screen. Either way no other window of the app
# (such as the onboarding) may be on the screen. Within VELMIRO_RUN_SECONDS
# (default 60). VELMIRO_SCREENSHOT names the PNG, VELMIRO_LOG the app's log.
# Fails when the app ended by itself, when the page got no status, or when the
# wait ran out.
set -uo pipefail
log="${VELMIRO_LOG:-/dev/null}"
report="${VELMIRO_PAGE_REPORT:-}"
limit="${VELMIRO_RUN_SECONDS:-60}"
"$@" >>"$log" 2>&1 &
pid=$!
shot="$(mktemp --suffix=.ppm)"
trap 'rm -f "$shot"' EXIT

# The managed, viewable windows of the app, one a line.
app_windows() {
  local w
  for w in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'); do
    xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q " $pid\$" || continue
    xwininfo -id "$w" 2>/dev/null | grep -q IsViewable && echo "$w"
  done
}

# The main window, when it is the app's only window on the screen: titled
# "Velmiro" and transient for none.
only_main_window() {
  local windows
  windows="$(app_windows)"
  [ -n "$windows" ] && [ "$(wc -l <<<"$windows")" = 1 ] || return 1
  xprop -id "$windows" _NET_WM_NAME 2>/dev/null | grep -qx '_NET_WM_NAME(UTF8_STRING) = "Velmiro"' || return 1
  xprop -id "$windows" WM_TRANSIENT_FOR 2>/dev/null | grep -q 'window id' && return 1
  echo "$windows"
}

# Captures the window as it is on the screen.
capture() {
  local geometry
  geometry="$(xwininfo -id "$1" 2>/dev/null |
    awk '/Absolute upper-left X:/{x=$4} /Absolute upper-left Y:/{y=$4} /Width:/{w=$2} /Height:/{h=$2}
         END { if (w > 0 && h > 0) printf "%dx%d+%d+%d", w, h, x, y }')"
  [ -n "$geometry" ] && import -window root -crop "$geometry" +repage -depth 8 "ppm:$shot" 2>/dev/null
}

# Whether the capture has a row of 200 pixels of the stand-in's status colour.
shows_status() {
  python3 -c 'import sys; sys.exit(0 if bytes.fromhex("d4ecd4") * 200 in open(sys.argv[1], "rb").read() else 1)' "$shot"
}

shown=""
window=""
outcome=""
deadline=$((SECONDS + limit))
while :; do
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "$1 ended early (status $?); its log: $log"
    tail -n 20 "$log"
    exit 1
  fi
  if [ -n "$report" ] && [ -z "$shown" ]; then
    shown="$(sed -n 's/^shown //p' "$report" | head -n 1)"
  fi
  if window="$(only_main_window)" && { [ -z "$report" ] || [ -n "$shown" ]; } && capture "$window"; then
    if [ -z "$report" ]; then
      outcome=window
      break
    fi
    if ! python3 -c 'import json, sys; sys.exit(0 if json.loads(sys.argv[1]).get("label") == "status" and "value" in json.loads(sys.argv[1]) else 1)' "$shown"; then
      outcome=failed
      break
    fi
    if shows_status; then
      outcome=status
      break
    fi
  fi
  if [ "$SECONDS" -ge "$deadline" ]; then
    outcome=timeout
    break
  fi
  sleep 0.1
done

for w in $(app_windows); do
  title=$(xprop -id "$w" _NET_WM_NAME 2>/dev/null | sed 's/.*= //')
  size=$(xwininfo -id "$w" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
  echo "Window $title, $size"
done
# On time-out the whole screen as it is then, for the reason.
what="the main window"
if [ "$outcome" = timeout ]; then
  what="the screen"
  import -window root -depth 8 "ppm:$shot" 2>/dev/null
fi
if [ -n "${VELMIRO_SCREENSHOT:-}" ] && [ -s "$shot" ] && convert "$shot" "$VELMIRO_SCREENSHOT" 2>/dev/null; then
  echo "Screenshot of $what: $VELMIRO_SCREENSHOT"
fi
case "$outcome" in
  status) echo "Connection status on the page: $(python3 -c 'import json, sys; print(json.dumps(json.loads(sys.argv[1])["value"], sort_keys=True))' "$shown")" ;;
  failed) echo "The page got no connection status: $shown" ;;
  timeout)
    if [ -z "$window" ]; then
      echo "The main window was not the app's only window on the screen within $limit seconds"
    elif [ -n "$report" ] && [ -z "$shown" ]; then
      echo "The page reported nothing within $limit seconds"
    elif [ -n "$report" ]; then
      echo "The page reported $shown, but the screen did not show it within $limit seconds"
    fi
    ;;
esac

kill "$pid" 2>/dev/null
for _ in $(seq 1 600); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
kill -0 "$pid" 2>/dev/null && { echo "Velmiro did not quit within 30 seconds; killed"; kill -KILL "$pid"; }
wait "$pid" 2>/dev/null
echo "Velmiro ran and was stopped."
case "$outcome" in status | window) exit 0 ;; *) exit 1 ;; esac

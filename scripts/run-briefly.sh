#!/usr/bin/env bash
# Inside the private desktop: start a program, let it run for VELMIRO_RUN_SECONDS,
# list the windows it shows, then stop it. Fails when it ended by itself.
set -uo pipefail
"$@" &
pid=$!
sleep "${VELMIRO_RUN_SECONDS:-8}"
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  echo "$1 ended early (status $?)"
  exit 1
fi
for w in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -o '0x[0-9a-f]*'); do
  if xprop -id "$w" _NET_WM_PID 2>/dev/null | grep -q " $pid\$"; then
    title=$(xprop -id "$w" _NET_WM_NAME 2>/dev/null | sed 's/.*= //')
    size=$(xwininfo -id "$w" | awk '/Width:/{w=$2} /Height:/{h=$2} END{print w "x" h}')
    echo "Window $title, $size"
  fi
done
if [ -n "${VELMIRO_SCREENSHOT:-}" ] && import -window root "$VELMIRO_SCREENSHOT" 2>/dev/null; then
  echo "Screenshot of the screen: $VELMIRO_SCREENSHOT"
fi
kill "$pid"
wait "$pid" 2>/dev/null
echo "Velmiro ran and was stopped."

#!/usr/bin/env bash
# Inside xvfb-run and dbus-run-session: start the accessibility bus and a window
# manager, wait until the manager owns the screen, run the command, clean up.
set -uo pipefail
export VELMIRO_IN_DESKTOP=1
export NO_AT_BRIDGE=0
export GTK_A11Y=atspi
pids=()
if [ -x /usr/libexec/at-spi-bus-launcher ]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
  pids+=($!)
fi
openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
# openbox announces itself before it manages windows: map a probe window and
# wait until it is managed, so that the first windows of a test are managed too.
for _ in $(seq 1 200); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  sleep 0.05
done
if command -v xmessage >/dev/null; then
  xmessage -name velmiro-desktop-probe probe >/dev/null 2>&1 &
  probe=$!
  for _ in $(seq 1 200); do
    if xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 'window id'; then break; fi
    sleep 0.05
  done
  kill "$probe" 2>/dev/null
  wait "$probe" 2>/dev/null
fi
"$@"
status=$?
for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
wait 2>/dev/null
exit $status

#!/usr/bin/env bash
# Inside xvfb-run and dbus-run-session: start the accessibility bus and a window
# manager, wait until the manager owns the screen, run the command, clean up.
set -uo pipefail
export VELMIRO_IN_DESKTOP=1
export NO_AT_BRIDGE=0
export GTK_A11Y=atspi
pids=()
if [ -x /usr/libexec/at-spi-bus-launcher ]; then
  /usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 3>&- 4>&- &
  pids+=($!)
  # Qt apps find the bus through the AT_SPI_BUS property that the launcher puts
  # on the root window once the bus runs; a Qt app started before that is never
  # accessible. (The server runs with -noreset: an X server that resets when its
  # last client leaves drops that property if the launcher was the only client.)
  # Wait for it (at most 30 s), and fail loudly without it.
  bus_announced() { [[ "$(xprop -root AT_SPI_BUS 2>/dev/null)" == *'"unix:'* ]]; }
  for _ in $(seq 1 600); do
    bus_announced && break
    sleep 0.05
  done
  if ! bus_announced; then
    echo "desktop-session: the accessibility bus did not start" >&2
    exit 1
  fi
fi
# The window manager is kept for the whole run: should openbox end (a crash, a
# signal meant for a process whose pid it reused), every later test that waits
# for managed windows would fail, so it is started again at once and says so.
# It stops when the X server is gone or when the session ends it.
keep_window_manager() {
  local wm=
  trap '[ -n "$wm" ] && kill "$wm" 2>/dev/null; exit 0' TERM
  while :; do
    openbox --sm-disable >/dev/null 2>&1 &
    wm=$!
    wait "$wm"
    status=$?
    xprop -root _NET_SUPPORTED >/dev/null 2>&1 || exit 0
    echo "desktop-session: openbox ended (status $status); starting it again" >&2
  done
}
keep_window_manager 3>&- 4>&- &
pids+=($!)
# openbox announces itself before it manages windows: map a probe window and
# wait until it is managed, so that the first windows of a test are managed too.
for _ in $(seq 1 600); do
  if xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; then break; fi
  sleep 0.05
done
if command -v xmessage >/dev/null; then
  xmessage -name velmiro-desktop-probe probe >/dev/null 2>&1 3>&- 4>&- &
  probe=$!
  for _ in $(seq 1 600); do
    if xprop -root _NET_CLIENT_LIST 2>/dev/null | grep -q 'window id'; then break; fi
    sleep 0.05
  done
  kill "$probe" 2>/dev/null
  wait "$probe" 2>/dev/null
fi
if [ "${VELMIRO_DESKTOP_OUTPUT:-}" = 1 ]; then
  # with-desktop.sh sent the desktop's own output to its log and handed the
  # caller's standard output and error on as 3 and 4, for the command.
  unset VELMIRO_DESKTOP_OUTPUT
  "$@" >&3 2>&4 3>&- 4>&-
else
  "$@"
fi
status=$?
for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
wait 2>/dev/null
exit $status

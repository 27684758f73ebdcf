#!/usr/bin/env bash
# Runs a command inside a private headless KDE Plasma desktop (Wayland): a
# session bus, the accessibility bus, PipeWire with WirePlumber and KWin on a
# 1920x1080 virtual output (no Xwayland, no screen locker, no global
# shortcuts). KWin needs neither a system bus nor logind. The command's exit
# status is this script's.
#
#   scripts/with-kde-desktop.sh COMMAND [ARGS...]
#
# Nothing is granted ahead: no desktop file names a program of the command,
# so KWin's restricted interfaces (screenshots, fake input) answer the command
# as they answer any program the person has not declared. VELMIRO_KDE_ORVANES
# and VELMIRO_KDE_TEST_APP are passed on to the command. Nothing comes from
# the caller's display or session bus. Waits are bounded: KWin answers within
# 30 s or the script fails and shows its log.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

# shellcheck source=scripts/lib/wayland-session.sh
source "$here/lib/wayland-session.sh"

if [ "${1:-}" = --inner ]; then
  shift
  log="$VELMIRO_KDE_BASE/log"
  session_children
  start_accessibility_bus "$log"
  start_pipewire "$log"
  # /usr/bin/kwin_wayland carries the file capability cap_sys_resource; where
  # the bounding set lacks it (a container), exec fails with "Operation not
  # permitted" and a copy without the capability (cp drops it) runs.
  kwin=/usr/bin/kwin_wayland
  if ! "$kwin" --version >/dev/null 2>&1; then
    cp "$kwin" "$VELMIRO_KDE_BASE/kwin_wayland"
    kwin="$VELMIRO_KDE_BASE/kwin_wayland"
  fi
  "$kwin" --virtual --width 1920 --height 1080 --socket wayland-velmiro \
    --no-lockscreen --no-global-shortcuts --no-kactivities >"$log/kwin.log" 2>&1 &
  pids+=($!)
  kwin_answers() {
    test -S "$XDG_RUNTIME_DIR/wayland-velmiro" &&
      dbus-send --session --print-reply --dest=org.kde.KWin /KWin org.freedesktop.DBus.Peer.Ping
  }
  if ! wait_for 600 kwin_answers; then
    echo "with-kde-desktop: KWin did not start:" >&2
    tail -20 "$log/kwin.log" >&2
    exit 1
  fi
  export WAYLAND_DISPLAY=wayland-velmiro XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE
  export KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 VELMIRO_IN_KDE_DESKTOP=1
  export_app_environment
  # D-Bus-activated services (the portals) need the display's name.
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    KDE_FULL_SESSION KDE_SESSION_VERSION GDK_BACKEND QT_QPA_PLATFORM >/dev/null 2>&1 || true
  run_command "$@"
fi

command=("$@")
runner_check with-kde-desktop "kwin_wayland kbuildsycoca5 pipewire wireplumber dbus-run-session" "${command[@]}"
make_session_base kde
# shellcheck source=scripts/lib/own-session.sh
source "$here/lib/own-session.sh"
status=0
# A session of its own (setsid): whatever the command leaves running in it
# ends with it.
env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 TERM=dumb \
  HOME="$base/home" XDG_RUNTIME_DIR="$base/run" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=KDE \
  VELMIRO_KDE_BASE="$base" \
  ${VELMIRO_KDE_ORVANES:+VELMIRO_KDE_ORVANES="$VELMIRO_KDE_ORVANES"} \
  ${VELMIRO_KDE_TEST_APP:+VELMIRO_KDE_TEST_APP="$VELMIRO_KDE_TEST_APP"} \
  ${GTEST_FILTER:+GTEST_FILTER="$GTEST_FILTER"} \
  setsid dbus-run-session -- bash ${VELMIRO_KDE_TRACE:+-x} "$here/with-kde-desktop.sh" --inner "${command[@]}" </dev/null &
session=$!
wait_own_session "$session" || status=$?
exit "$status"

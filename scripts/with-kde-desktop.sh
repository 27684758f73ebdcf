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

if [ "${1:-}" = --inner ]; then
  shift
  log="$VELMIRO_KDE_BASE/log"
  pids=()
  cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
  trap cleanup EXIT
  wait_for() {  # wait_for TRIES COMMAND...: up to TRIES x 0.05 s
    local tries=$1; shift
    for _ in $(seq 1 "$tries"); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
    return 1
  }
  if [ -x /usr/libexec/at-spi-bus-launcher ]; then
    /usr/libexec/at-spi-bus-launcher --launch-immediately >"$log/at-spi.log" 2>&1 &
    pids+=($!)
  fi
  pipewire >"$log/pipewire.log" 2>&1 &
  pids+=($!)
  wait_for 200 test -S "$XDG_RUNTIME_DIR/pipewire-0"
  wireplumber >"$log/wireplumber.log" 2>&1 &
  pids+=($!)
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
  export KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
  export GDK_BACKEND=wayland QT_QPA_PLATFORM=wayland GTK_A11Y=atspi NO_AT_BRIDGE=0
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 VELMIRO_IN_KDE_DESKTOP=1
  # D-Bus-activated services (the portals) need the display's name.
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    KDE_FULL_SESSION KDE_SESSION_VERSION GDK_BACKEND QT_QPA_PLATFORM >/dev/null 2>&1 || true
  unset DISPLAY
  status=0
  "$@" || status=$?
  exit "$status"
fi

command=("$@")
if [ ${#command[@]} -eq 0 ]; then
  echo "usage: with-kde-desktop.sh COMMAND [ARGS...]" >&2
  exit 2
fi
for tool in kwin_wayland kbuildsycoca5 pipewire wireplumber dbus-run-session; do
  if ! command -v "$tool" >/dev/null; then
    echo "with-kde-desktop: $tool is not installed (scripts/install-deps.sh installs it)" >&2
    exit 2
  fi
done
base="$(mktemp -d "${TMPDIR:-/tmp}/velmiro-kde.XXXXXX")"
# shellcheck source=scripts/lib/private-folder.sh
source "$here/lib/private-folder.sh"
trap 'remove_private_folder "$base"' EXIT
mkdir -p "$base/home" "$base/run" "$base/log"
chmod 700 "$base/run"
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

#!/usr/bin/env bash
# Runs a command inside a private headless GNOME Shell desktop (Wayland): a
# session bus, a private system bus (GNOME Shell asks logind on it and cannot
# start without one), the accessibility bus, PipeWire with WirePlumber and
# GNOME Shell (no Xwayland) on a 1920x1080 virtual monitor, with Velmiro's
# companion extension installed and enabled before the shell starts (a running
# Wayland shell loads no new extension). The command's exit status is this
# script's.
#
#   scripts/with-gnome-desktop.sh COMMAND [ARGS...]
#
# VELMIRO_GNOME_ALLOWED names the folders (colon-separated) whose programs the
# extension answers (by default the command's own folder).
# VELMIRO_GNOME_COMPANION=none leaves the companion extension out, as a person's
# desktop is before they allow it; the command can then end the shell and
# start it again, as logging out and back in does, with
# "$VELMIRO_GNOME_RESTART_SHELL" (it returns once the new shell answers).
# VELMIRO_GNOME_TEST_EXTENSION names the folder of the tests' own extension
# (computer/gnome/testing/test-extension), installed beside it when given: the
# command then starts once the shell has left its start-up overview.
# VELMIRO_GNOME_ORVANES and VELMIRO_GNOME_TEST_APP are passed on to the command.
# Nothing comes from the caller's display or session bus. Waits are bounded:
# each name answers within 30 s or the script fails and shows the shell's log.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_root="$(cd "$here/.." && pwd)"
uuid=orvanes-companion@velmiro
# shellcheck source=scripts/lib/wayland-session.sh
source "$here/lib/wayland-session.sh"

has_owner() {
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner "$1" |
    grep -q true
}
# The shell has started when its extension interface answers (it owns its
# name before that).
shell_ready() {
  gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Extensions.ListExtensions
}
# Starts GNOME Shell in the session (without the display names the apps get).
start_shell() {
  env -u WAYLAND_DISPLAY -u GDK_BACKEND -u QT_QPA_PLATFORM \
    gnome-shell --headless --wayland --no-x11 --wayland-display wayland-velmiro --virtual-monitor 1920x1080 \
    >>"$VELMIRO_GNOME_BASE/log/gnome-shell.log" 2>&1 &
  echo $! >"$VELMIRO_GNOME_BASE/shell.pid"
}

# Inside the session: GNOME Shell ended and started again, as at a new login.
if [ "${1:-}" = --restart-shell ]; then
  # The old shell is the session's child (reaped when the command ends): its
  # end is seen on the bus and at its Wayland socket.
  kill "$(cat "$VELMIRO_GNOME_BASE/shell.pid")"
  ended() { ! has_owner org.gnome.Shell && ! [ -e "$XDG_RUNTIME_DIR/wayland-velmiro" ]; }
  wait_for 600 ended || { echo "with-gnome-desktop: GNOME Shell did not end" >&2; exit 1; }
  start_shell
  wait_for 600 shell_ready || { echo "with-gnome-desktop: GNOME Shell did not start again" >&2; exit 1; }
  exit 0
fi

if [ "${1:-}" = --inner ]; then
  shift
  log="$VELMIRO_GNOME_BASE/log"
  session_children
  cat >"$VELMIRO_GNOME_BASE/system-bus.conf" <<EOC
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>system</type><listen>unix:path=$VELMIRO_GNOME_BASE/system_bus_socket</listen>
<auth>EXTERNAL</auth><policy context="default"><allow send_destination="*" eavesdrop="true"/>
<allow eavesdrop="true"/><allow own="*"/></policy></busconfig>
EOC
  dbus-daemon --config-file="$VELMIRO_GNOME_BASE/system-bus.conf" --nofork >"$log/system-bus.log" 2>&1 &
  pids+=($!)
  wait_for 200 test -S "$VELMIRO_GNOME_BASE/system_bus_socket"
  export DBUS_SYSTEM_BUS_ADDRESS="unix:path=$VELMIRO_GNOME_BASE/system_bus_socket"
  start_accessibility_bus "$log"
  start_pipewire "$log"
  extensions="$HOME/.local/share/gnome-shell/extensions"
  enabled=""
  if [ "${VELMIRO_GNOME_COMPANION:-}" != none ]; then
    mkdir -p "$extensions/$uuid"
    # GNOME Shell 43 and 44 take the extension's legacy build.
    bash "$source_root/platform/gnome/gnome-extension/assemble.sh" legacy "$extensions/$uuid"
    tr ':' '\n' <<<"$VELMIRO_GNOME_ALLOWED" >"$extensions/$uuid/allowed-folders"
    enabled="'$uuid'"
  fi
  if [ -n "${VELMIRO_GNOME_TEST_EXTENSION:-}" ]; then
    mkdir -p "$extensions/velmiro-test-desktop@velmiro"
    cp "$VELMIRO_GNOME_TEST_EXTENSION"/metadata.json "$VELMIRO_GNOME_TEST_EXTENSION"/extension.js \
      "$extensions/velmiro-test-desktop@velmiro/"
    enabled="${enabled:+$enabled, }'velmiro-test-desktop@velmiro'"
  fi
  gsettings set org.gnome.shell enabled-extensions "[$enabled]"
  # Without Xwayland: the apps under test are Wayland clients, and no X
  # display number or lock file of the machine's is taken.
  start_shell
  shell=$(cat "$VELMIRO_GNOME_BASE/shell.pid")
  pids+=($shell)
  ready=(org.gnome.Shell)
  [ "${VELMIRO_GNOME_COMPANION:-}" != none ] && ready+=(org.velmiro.Companion)
  [ -n "${VELMIRO_GNOME_TEST_EXTENSION:-}" ] && ready+=(org.velmiro.TestDesktop)
  started=1
  for name in "${ready[@]}"; do wait_for 600 has_owner "$name" || { started=0; break; }; done
  [ "$started" = 1 ] && { wait_for 600 shell_ready || started=0; }
  if [ "$started" = 0 ]; then
    echo "with-gnome-desktop: GNOME Shell or its companion extension did not start:" >&2
    grep -i -A3 "js error\|extension" "$log/gnome-shell.log" | tail -40 >&2 || true
    tail -5 "$log/gnome-shell.log" >&2
    exit 1
  fi
  # D-Bus-activated services (the portals) need the display's name: the shell
  # hands it only to gnome-session, which does not run here.
  export WAYLAND_DISPLAY=wayland-velmiro XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME
  export VELMIRO_IN_GNOME_DESKTOP=1
  export_app_environment
  export VELMIRO_GNOME_RESTART_SHELL="$VELMIRO_GNOME_BASE/restart-shell"
  printf '#!/usr/bin/env bash\nexec bash %q --restart-shell\n' "$here/with-gnome-desktop.sh" \
    >"$VELMIRO_GNOME_RESTART_SHELL"
  chmod +x "$VELMIRO_GNOME_RESTART_SHELL"
  dbus-update-activation-environment WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE \
    DBUS_SYSTEM_BUS_ADDRESS GDK_BACKEND >/dev/null 2>&1 || true
  run_command "$@"
fi

command=("$@")
runner_check with-gnome-desktop "gnome-shell pipewire wireplumber dbus-run-session" "${command[@]}"
allowed="${VELMIRO_GNOME_ALLOWED:-$(cd "$(dirname "${command[0]}")" && pwd)}"
make_session_base gnome
# The session bus starts only what this desktop has: the accessibility bus,
# the portal with its GNOME and GTK backends, dconf (the shell's settings,
# under the session's own HOME) and GNOME Shell's own services; no service of
# the machine's other desktops (scripts/lib/session-bus.sh).
# shellcheck source=scripts/lib/session-bus.sh
source "$here/lib/session-bus.sh"
# The text is DejaVu's and the pointer Adwaita's, whatever else the machine
# has installed (scripts/lib/fonts.sh).
# shellcheck source=scripts/lib/fonts.sh
source "$here/lib/fonts.sh"
private_fonts "$base/home/.config"
write_session_bus "$base/bus" "${session_bus_common_services[@]}" \
  org.freedesktop.impl.portal.desktop.gnome org.freedesktop.impl.portal.desktop.gtk ca.desrt.dconf \
  org.gnome.Shell.CalendarServer org.gnome.Shell.Extensions org.gnome.Shell.HotplugSniffer \
  org.gnome.Shell.Notifications org.gnome.Shell.PortalHelper org.gnome.Shell.Screencast \
  org.gnome.ScreenSaver org.gnome.Extensions
private_portals "$base/bus" gnome-shell gnome gtk
# shellcheck source=scripts/lib/own-session.sh
source "$here/lib/own-session.sh"
status=0
# A session of its own (setsid): whatever the command leaves running in it
# ends with it.
env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 TERM=dumb \
  HOME="$base/home" XDG_RUNTIME_DIR="$base/run" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=GNOME \
  VELMIRO_GNOME_BASE="$base" VELMIRO_GNOME_ALLOWED="$allowed" XDG_DESKTOP_PORTAL_DIR="$XDG_DESKTOP_PORTAL_DIR" \
  XCURSOR_THEME=Adwaita XCURSOR_SIZE=24 \
  ${VELMIRO_GNOME_TEST_EXTENSION:+VELMIRO_GNOME_TEST_EXTENSION="$VELMIRO_GNOME_TEST_EXTENSION"} \
  ${VELMIRO_GNOME_ORVANES:+VELMIRO_GNOME_ORVANES="$VELMIRO_GNOME_ORVANES"} \
  ${VELMIRO_GNOME_COMPANION:+VELMIRO_GNOME_COMPANION="$VELMIRO_GNOME_COMPANION"} \
  ${VELMIRO_GNOME_TEST_APP:+VELMIRO_GNOME_TEST_APP="$VELMIRO_GNOME_TEST_APP"} \
  ${GTEST_FILTER:+GTEST_FILTER="$GTEST_FILTER"} \
  setsid dbus-run-session --config-file="$base/bus/session.conf" -- bash ${VELMIRO_GNOME_TRACE:+-x} "$here/with-gnome-desktop.sh" --inner "${command[@]}" </dev/null &
session=$!
wait_own_session "$session" || status=$?
exit "$status"

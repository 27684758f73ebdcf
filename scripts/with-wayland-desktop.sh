#!/usr/bin/env bash
# Runs a command inside a private headless sway desktop (wlroots): a session
# bus, the accessibility bus and sway on a 1920x1080 headless output, every
# window floating (as on the X11 test desktop, windows stack and may cover
# each other). The command's exit status is this script's.
#
#   scripts/with-wayland-desktop.sh COMMAND [ARGS...]
#
# sway refuses to run as root, so when run as root the whole session, the
# command included, runs as an unprivileged user (VELMIRO_WAYLAND_USER, by
# default 65534, "nobody"). That user may not reach the build folder (a clone
# under /root), so the command and every file named in VELMIRO_WAYLAND_STAGE
# (colon-separated; a folder is copied whole, under its own name) are copied
# into a folder of the session first; the command finds them there through
# VELMIRO_WAYLAND_STAGE_DIR. Files the command writes go to its HOME or /tmp.
#
# Waits are bounded: the session comes up within 15 s or the script fails.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=scripts/lib/wayland-session.sh
source "$here/lib/wayland-session.sh"

if [ "${1:-}" = --inner ]; then
  shift
  # Inside: this user, the session bus of dbus-run-session, a private runtime
  # folder. Start the accessibility bus and sway, wait for sway's IPC.
  log="$VELMIRO_WAYLAND_BASE/log"
  session_children
  start_accessibility_bus "$log"
  WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
    sway -c "$VELMIRO_WAYLAND_BASE/config" >"$log/sway.log" 2>&1 &
  sway=$!
  pids+=($sway)
  socket=
  for _ in $(seq 1 300); do
    socket=$(ls "$XDG_RUNTIME_DIR"/sway-ipc.*.sock 2>/dev/null | head -1 || true)
    if [ -n "$socket" ] && SWAYSOCK="$socket" swaymsg -t get_version >/dev/null 2>&1; then break; fi
    socket=
    kill -0 "$sway" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$socket" ]; then
    echo "with-wayland-desktop: sway did not start:" >&2
    cat "$log/sway.log" >&2
    exit 1
  fi
  display=$(cd "$XDG_RUNTIME_DIR" && ls wayland-* 2>/dev/null | grep -v '\.lock$' | head -1)
  # The headless seat has no keyboard of its own, and a seat without one
  # tells its clients it has none: the virtual keyboard of every wtype the
  # probe runs would add one, and its keys would reach a client only once that
  # client had bound the new keyboard (a busy app binds it late, and the keys
  # are lost). A virtual keyboard kept for the whole session (an idle wtype:
  # 24 hours of sleeps, no key) gives the seat a keyboard before the first app
  # starts.
  if command -v wtype >/dev/null; then
    WAYLAND_DISPLAY="$display" wtype $(printf -- '-s 3600000 %.0s' $(seq 1 24)) >"$log/keyboard.log" 2>&1 &
    pids+=($!)
    for _ in $(seq 1 300); do
      SWAYSOCK="$socket" swaymsg -r -t get_inputs 2>/dev/null | grep -q '"type": "keyboard"' && break
      sleep 0.05
    done
    if ! SWAYSOCK="$socket" swaymsg -r -t get_inputs 2>/dev/null | grep -q '"type": "keyboard"'; then
      echo "with-wayland-desktop: the session's keyboard did not come:" >&2
      cat "$log/keyboard.log" >&2
      exit 1
    fi
  fi
  # The accessibility bus answers before the first app looks for it.
  for _ in $(seq 1 300); do
    gdbus call --session --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress \
      >/dev/null 2>&1 && break
    sleep 0.05
  done
  export SWAYSOCK="$socket" WAYLAND_DISPLAY="$display"
  export XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway VELMIRO_IN_WAYLAND_DESKTOP=1
  export_app_environment
  dbus-update-activation-environment WAYLAND_DISPLAY SWAYSOCK XDG_SESSION_TYPE XDG_CURRENT_DESKTOP \
    GDK_BACKEND QT_QPA_PLATFORM >/dev/null 2>&1 || true
  # WebKit's web processes run inside bubblewrap, which needs a user namespace;
  # a session that cannot make one as this user (a chroot, a confined
  # container) runs WebKit without its sandbox rather than not at all.
  if command -v bwrap >/dev/null && ! bwrap --ro-bind / / true 2>/dev/null; then
    export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
    echo "with-wayland-desktop.sh: no user namespaces for this user here; WebKit runs without its sandbox" >&2
  fi
  run_command "$@"
fi

make_session_base sway stage lib
cat >"$base/config" <<'EOF'
output HEADLESS-1 resolution 1920x1080 position 0 0
xwayland disable
focus_on_window_activation focus
focus_follows_mouse no
for_window [app_id=".*"] floating enable
EOF

command=("$@")
runner_check with-wayland-desktop "" "${command[@]}"
# The command and the files it needs, where the session's user reaches them.
if [ -f "${command[0]}" ]; then
  cp "${command[0]}" "$base/stage/"
  command[0]="$base/stage/$(basename "${command[0]}")"
fi
IFS=: read -r -a staged <<<"${VELMIRO_WAYLAND_STAGE:-}"
for f in "${staged[@]}"; do
  [ -n "$f" ] && cp -R "$f" "$base/stage/"
done

# The session bus starts only what this desktop has: the accessibility bus,
# the portal (with the GTK backend) and dconf, where GTK apps keep their
# settings (under the session's own HOME); no service of the machine's other
# desktops (scripts/lib/session-bus.sh).
# shellcheck source=scripts/lib/session-bus.sh
source "$here/lib/session-bus.sh"
# The text is DejaVu's and the pointer Adwaita's, whatever else the machine
# has installed (scripts/lib/fonts.sh).
# shellcheck source=scripts/lib/fonts.sh
source "$here/lib/fonts.sh"
private_fonts "$base/home/.config"
write_session_bus "$base/bus" "${session_bus_common_services[@]}" org.freedesktop.impl.portal.desktop.gtk \
  ca.desrt.dconf
private_portals "$base/bus" gtk

runas=()
if [ "$(id -u)" = 0 ]; then
  user="${VELMIRO_WAYLAND_USER:-65534}"
  chown -R "$user:$user" "$base"
  chmod 755 "$base" "$base/stage"
  runas=(setpriv --reuid="$user" --regid="$user" --clear-groups)
fi
# This script itself is run from the session's folder too, with what it sources.
cp "$here/with-wayland-desktop.sh" "$base/session.sh"
cp "$here/lib/wayland-session.sh" "$here/lib/private-folder.sh" "$base/lib/"
# shellcheck source=scripts/lib/own-session.sh
source "$here/lib/own-session.sh"
status=0
# A session of its own (setsid): whatever the command leaves running in it
# ends with it.
env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 TERM=dumb \
  HOME="$base/home" XDG_RUNTIME_DIR="$base/run" XDG_SESSION_TYPE=wayland XDG_CURRENT_DESKTOP=sway \
  VELMIRO_WAYLAND_BASE="$base" VELMIRO_WAYLAND_STAGE_DIR="$base/stage" XDG_DESKTOP_PORTAL_DIR="$XDG_DESKTOP_PORTAL_DIR" \
  XCURSOR_THEME=Adwaita XCURSOR_SIZE=24 \
  ${GTEST_FILTER:+GTEST_FILTER="$GTEST_FILTER"} \
  "${runas[@]}" setsid dbus-run-session --config-file="$base/bus/session.conf" -- bash "$base/session.sh" --inner "${command[@]}" \
  </dev/null &
session=$!
wait_own_session "$session" || status=$?
exit "$status"

#!/usr/bin/env bash
# Runs a command inside a private desktop: Xvfb, a session bus, the accessibility
# bus and the openbox window manager (which gives the EWMH properties).
#
# Nothing of the caller's own desktop comes along: the session bus starts only
# the services this desktop has (scripts/lib/session-bus.sh), the variables a
# desktop session sets (XDG_CURRENT_DESKTOP, GTK_MODULES, QT_*, the locale and
# the like) are cleared, and HOME and the XDG config, data, cache and state
# folders are fresh ones, so that no ~/.config, mimeapps.list, fonts or
# settings of the machine's user reach the apps the command starts.
#
# VELMIRO_DESKTOP_RUNTIME names a runtime folder to use, which is left in
# place. VELMIRO_DESKTOP_KEEP_PROFILE=1 keeps the caller's HOME and XDG_*_HOME
# (the demo brings a private profile of its own, or runs in the person's own
# when asked to). VELMIRO_DESKTOP_LOG names a
# file that the desktop's own programs (the session bus and the services it
# starts, the window manager) write to, rather than this script's standard
# error; the command's output stays where it was.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ "${VELMIRO_IN_DESKTOP:-}" = 1 ]; then
  exec "$@"
fi
# shellcheck source=scripts/lib/private-folder.sh
source "$here/lib/private-folder.sh"
# shellcheck source=scripts/lib/session-bus.sh
source "$here/lib/session-bus.sh"
base="$(mktemp -d "${TMPDIR:-/tmp}/velmiro-desktop.XXXXXX")"
chmod 700 "$base"
# The session gets a runtime folder of its own, made before its session bus so
# that every process of the session sees it. The accessibility bus puts its
# socket there; without one it goes to ~/.cache/at-spi, named after the display
# number, where sessions side by side, or one after another on a reused number,
# meet each other's socket. -noreset keeps the server's state when its last
# client disconnects (else the root window's properties go with it).
if [ -n "${VELMIRO_DESKTOP_RUNTIME:-}" ]; then
  runtime="$VELMIRO_DESKTOP_RUNTIME"
else
  runtime="$base/run"
  mkdir -m 700 "$runtime"
fi
if [ "${VELMIRO_DESKTOP_KEEP_PROFILE:-}" != 1 ]; then
  mkdir -p "$base"/{home,config,data,cache,state}
  export HOME="$base/home" XDG_CONFIG_HOME="$base/config" XDG_DATA_HOME="$base/data"
  export XDG_CACHE_HOME="$base/cache" XDG_STATE_HOME="$base/state"
  # The text is DejaVu's, whatever other fonts the machine has
  # (scripts/lib/fonts.sh).
  # shellcheck source=scripts/lib/fonts.sh
  source "$here/lib/fonts.sh"
  private_fonts "$XDG_CONFIG_HOME"
fi
unset VELMIRO_DESKTOP_KEEP_PROFILE
# What a desktop session of the caller set goes: this desktop is an X11
# session of none of GNOME, KDE or the like, its apps speak English, and the
# system's own data and configuration folders are the only shared ones.
unset XDG_CURRENT_DESKTOP XDG_SESSION_DESKTOP XDG_SESSION_TYPE XDG_SESSION_CLASS XDG_SESSION_ID XDG_SEAT \
  XDG_VTNR XDG_MENU_PREFIX DESKTOP_SESSION GDMSESSION SESSION_MANAGER DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN \
  KDE_FULL_SESSION KDE_SESSION_VERSION KDE_SESSION_UID KDE_APPLICATIONS_AS_SCOPE PLASMA_USE_QT_SCALING \
  GNOME_DESKTOP_SESSION_ID GNOME_SHELL_SESSION_MODE GNOME_SETUP_DISPLAY GIO_LAUNCHED_DESKTOP_FILE \
  GIO_LAUNCHED_DESKTOP_FILE_PID WAYLAND_DISPLAY WAYLAND_SOCKET SWAYSOCK I3SOCK DBUS_SESSION_BUS_ADDRESS \
  AT_SPI_BUS_ADDRESS GTK_MODULES GTK3_MODULES GTK_THEME GTK_IM_MODULE GTK_CSD GTK_USE_PORTAL GTK_RC_FILES \
  GTK2_RC_FILES GTK_PATH GTK_DATA_PREFIX GTK_EXE_PREFIX GDK_BACKEND GDK_SCALE GDK_DPI_SCALE GDK_DEBUG \
  GSK_RENDERER GSETTINGS_SCHEMA_DIR XMODIFIERS CLUTTER_IM_MODULE SDL_IM_MODULE \
  FONTCONFIG_FILE FONTCONFIG_PATH LANGUAGE LC_ALL
while read -r name; do unset "$name"; done < <(compgen -e | grep -E '^(QT_|QML_|QML2_|LC_)')
export LANG=C.UTF-8 XDG_SESSION_TYPE=x11 XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CONFIG_DIRS=/etc/xdg
# The pointer is Adwaita's whatever the machine's default cursor theme is.
export XCURSOR_THEME=Adwaita XCURSOR_SIZE=24
# The session bus: the accessibility bus and the portal (with the GTK backend),
# nothing else of the machine's.
write_session_bus "$base/bus" "${session_bus_common_services[@]}" org.freedesktop.impl.portal.desktop.gtk
private_portals "$base/bus" gtk
# Its settings are its own as well: GSettings keeps them in memory, each process
# starting from the defaults, rather than in the user's dconf database, which
# every session of the user shares, side by side and one after another. There,
# one session's Mousepad names the autosave file of a document it has not saved
# in its session list, and a Mousepad starting in another session while that
# file is there asks, in a dialog shown before its window, whether to restore
# it; what a run leaves there (a file dialog's folder, window sizes) comes back
# in the next.
status=0
if [ -n "${VELMIRO_DESKTOP_LOG:-}" ]; then
  # The command gets this script's output back (desktop-session.sh), the
  # desktop's own programs write to the log.
  XDG_RUNTIME_DIR="$runtime" GSETTINGS_BACKEND=memory VELMIRO_DESKTOP_OUTPUT=1 \
    xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" \
    dbus-run-session --config-file="$base/bus/session.conf" -- bash "$here/desktop-session.sh" "$@" \
    3>&1 4>&2 >>"$VELMIRO_DESKTOP_LOG" 2>&1 || status=$?
else
  XDG_RUNTIME_DIR="$runtime" GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" \
    dbus-run-session --config-file="$base/bus/session.conf" -- bash "$here/desktop-session.sh" "$@" || status=$?
fi
remove_private_folder "$base"
exit "$status"

#!/usr/bin/env bash
# Runs a command inside a private desktop: Xvfb, a session bus, the accessibility
# bus and the openbox window manager (which gives the EWMH properties).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ "${VELMIRO_IN_DESKTOP:-}" = 1 ]; then
  exec "$@"
fi
# The session gets a runtime folder of its own, made before its session bus so
# that every process of the session sees it. The accessibility bus puts its
# socket there; without one it goes to ~/.cache/at-spi, named after the display
# number, where sessions side by side, or one after another on a reused number,
# meet each other's socket. -noreset keeps the server's state when its last
# client disconnects (else the root window's properties go with it).
# VELMIRO_DESKTOP_RUNTIME names a folder to use instead (the demo's private
# profile brings its own), which is left in place.
if [ -n "${VELMIRO_DESKTOP_RUNTIME:-}" ]; then
  runtime="$VELMIRO_DESKTOP_RUNTIME"
  made=0
else
  runtime="$(mktemp -d "${TMPDIR:-/tmp}/velmiro-desktop.XXXXXX")"
  chmod 700 "$runtime"
  made=1
fi
# shellcheck source=scripts/lib/private-folder.sh
source "$here/lib/private-folder.sh"
# Its settings are its own as well: GSettings keeps them in memory, each process
# starting from the defaults, rather than in the user's dconf database, which
# every session of the user shares, side by side and one after another. There,
# one session's Mousepad names the autosave file of a document it has not saved
# in its session list, and a Mousepad starting in another session while that
# file is there asks, in a dialog shown before its window, whether to restore
# it; what a run leaves there (a file dialog's folder, window sizes) comes back
# in the next.
status=0
XDG_RUNTIME_DIR="$runtime" GSETTINGS_BACKEND=memory xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp -noreset" \
  dbus-run-session -- bash "$here/desktop-session.sh" "$@" || status=$?
if [ "$made" = 1 ]; then remove_private_folder "$runtime"; fi
exit "$status"

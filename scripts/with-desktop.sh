#!/usr/bin/env bash
# Runs a command inside a private desktop: Xvfb, a session bus, the accessibility
# bus and the openbox window manager (which gives the EWMH properties).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ "${VELMIRO_IN_DESKTOP:-}" = 1 ]; then
  exec "$@"
fi
exec xvfb-run -a -s "-screen 0 1920x1080x24 -nolisten tcp" \
  dbus-run-session -- bash "$here/desktop-session.sh" "$@"

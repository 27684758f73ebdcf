#!/usr/bin/env bash
# Agent tasks on Debian's own apps, done with orvanes requests alone, each app
# behind the person's window: those of tests/app_tasks (gedit, xfce4-terminal,
# zenity's dialogs, KCalc, KWrite, Gnumeric, LibreOffice Writer, Thunar) and
# eight of its own (Mousepad, GNOME Text Editor, FeatherPad, both widget
# factories, xterm, gnome-calculator, and a display screenshot with the
# agent's pointer). Prints a table: app, task, done, calls, median
# milliseconds per call, the task's milliseconds, and whether the person's
# pointer, active window and stacking order stayed as they were; a task whose
# app is not installed is listed as not run. A figure of its own, with no
# tool to compare.
set -euo pipefail
for tool in xdotool xprop; do
  if ! command -v "$tool" >/dev/null; then
    echo "tasks: missing $tool" >&2
    exit 1
  fi
done
exec /usr/bin/python3 "$(dirname "$0")/tasks.py" "$BUILD_DIR/bin/orvanes" "$BENCH_TMP" "$@"

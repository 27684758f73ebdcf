#!/usr/bin/env bash
# Eight agent tasks on Debian's own apps (Mousepad, GNOME Text Editor,
# FeatherPad, both widget factories, xterm, gnome-calculator, and a display
# screenshot with the agent's pointer), done with orvanes requests alone, each
# app behind the person's window. Prints a table: app, task, done, calls,
# median milliseconds per call, and whether the person's pointer and active
# window stayed as they were. A figure of its own, with no tool to compare.
set -euo pipefail
missing=()
for tool in xdotool mousepad gnome-text-editor featherpad gtk3-widget-factory gtk4-widget-factory xterm gnome-calculator; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "tasks: missing ${missing[*]}" >&2
  exit 1
fi
exec /usr/bin/python3 "$(dirname "$0")/tasks.py" "$BUILD_DIR/bin/orvanes" "$BENCH_TMP" "$@"

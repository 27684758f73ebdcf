#!/usr/bin/env bash
# Inside the sway session of run.sh: the programs are in $VELMIRO_WAYLAND_STAGE_DIR.
set -euo pipefail
runs="$1"
stage="$VELMIRO_WAYLAND_STAGE_DIR"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
printf '%s' '{"operation":"observe"}' >"$tmp/display.json"
read -r ours tool < <(python3 "$stage/timing.py" "$runs" "$tmp/display.json" "$stage/orvanes" -- \
  "$stage/velmiro-bench-sway-floor" "$tmp/floor.jpg")
what="display observe 1920x1080 to a 1600x900 JPEG against one screencopy frame + TurboJPEG encode"
[ "$ours" = FAILED ] && { echo "sway-floor: $what: FAILED ($tool)"; exit 0; }
[ -s "$tmp/floor.jpg" ] || { echo "sway-floor: $what: FAILED (the floor wrote no JPEG)"; exit 0; }
ratio=$(python3 -c "print(f'{$ours / $tool:.2f}')")
verdict=$(python3 -c "print('OK' if $ours <= 1.3 * $tool else 'OVER')")
echo "sway-floor: $runs runs each (median); floor JPEG $(stat -c %s "$tmp/floor.jpg") bytes; load $(cut -d' ' -f1 /proc/loadavg)"
echo "sway-floor: $what: ours $ours ms, floor $tool ms, ratio $ratio (at most 1.3) $verdict"

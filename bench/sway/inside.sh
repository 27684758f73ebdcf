#!/usr/bin/env bash
# Inside the sway session of run.sh: the programs are in $VELMIRO_WAYLAND_STAGE_DIR.
set -euo pipefail
runs="$1"
stage="$VELMIRO_WAYLAND_STAGE_DIR"
orvanes="$stage/orvanes"
py=python3
walker="$stage/pyatspi_observe.py"
# shellcheck source=bench/lib/desktop-inside.sh
source "$stage/desktop-inside.sh"

"$stage/velmiro-test-app" >/dev/null 2>&1 & pids+=($!)
testpid=$!
mousepad >/dev/null 2>&1 & pids+=($!)
elements=$(test_app_elements)
echo "sway: $(swaymsg -t get_tree | grep -c '"pid"') windows open; test app: $elements elements"

read -r ours tool < <(python3 "$stage/timing.py" "$runs" "$tmp/display.json" "$orvanes" -- \
  sh -c "grim -o HEADLESS-1 -t ppm - | cjpeg -quality 80 >'$tmp/grim.jpg'")
[ "$ours" = FAILED ] && { echo "sway: display observe: FAILED ($tool)"; exit 0; }
[ -s "$tmp/grim.jpg" ] || { echo "sway: grim wrote no JPEG" >&2; exit 1; }
ratio=$(python3 -c "print(f'{$ours / $tool:.2f}')")
verdict=$(python3 -c "print('OK' if $ours <= $tool else 'OVER')")
echo "sway: display observe 1920x1080 to a 1600x900 JPEG: ours $ours ms, grim | cjpeg (1920x1080 JPEG) $tool ms, ratio $ratio (at most 1) $verdict"

app_observe_against_walk sway "$testpid" 0.15

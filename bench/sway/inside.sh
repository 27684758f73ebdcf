#!/usr/bin/env bash
# Inside the sway session of run.sh: the programs are in $VELMIRO_WAYLAND_STAGE_DIR.
set -euo pipefail
runs="$1"
stage="$VELMIRO_WAYLAND_STAGE_DIR"
orvanes="$stage/orvanes"
tmp="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$tmp"; }
trap cleanup EXIT
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
now() { date +%s.%N; }

"$stage/velmiro-test-app" >/dev/null 2>&1 & pids+=($!)
testpid=$!
mousepad >/dev/null 2>&1 & pids+=($!)
printf '%s' '{"operation":"observe","app":"velmiro-test"}' >"$tmp/app.json"
printf '%s' '{"operation":"observe"}' >"$tmp/display.json"
# Bounded wait until the test app's window answers with its elements.
for _ in $(seq 1 200); do
  "$orvanes" <"$tmp/app.json" | grep -q '"index":100' && break
  sleep 0.05
done
elements=$("$orvanes" <"$tmp/app.json" | grep -o '"index":' | wc -l)
echo "sway: $(swaymsg -t get_tree | grep -c '"pid"') windows open; test app: $((elements / 2)) elements"

read -r ours tool < <(python3 "$stage/timing.py" "$runs" "$tmp/display.json" "$orvanes" -- \
  sh -c "grim -o HEADLESS-1 -t ppm - | cjpeg -quality 80 >'$tmp/grim.jpg'")
[ "$ours" = FAILED ] && { echo "sway: display observe: FAILED ($tool)"; exit 0; }
[ -s "$tmp/grim.jpg" ] || { echo "sway: grim wrote no JPEG" >&2; exit 1; }
ratio=$(python3 -c "print(f'{$ours / $tool:.2f}')")
verdict=$(python3 -c "print('OK' if $ours <= $tool else 'OVER')")
echo "sway: display observe 1920x1080 to a 1600x900 JPEG: ours $ours ms, grim | cjpeg (1920x1080 JPEG) $tool ms, ratio $ratio (at most 1) $verdict"

ours=$(for _ in 1 2 3 4 5; do
  t0=$(now); "$orvanes" <"$tmp/app.json" >"$tmp/out.json"; t1=$(now)
  grep -q '"success":true' "$tmp/out.json" || { echo "observe failed: $(head -c 300 "$tmp/out.json")" >&2; exit 1; }
  awk "BEGIN {print ($t1 - $t0) * 1000}"
done | median)
walk=$(for _ in 1 2 3 4 5; do python3 "$stage/pyatspi_observe.py" "$testpid" | head -1 | cut -d' ' -f1; done | median)
# The walk must have read what ours did: as many elements (it stops at 150, as ours).
ours_found=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["result"]["elements"]))' "$tmp/out.json")
walk_found=$(python3 "$stage/pyatspi_observe.py" "$testpid" | head -1 | cut -d' ' -f2)
if [ "$ours_found" != "$walk_found" ]; then
  echo "sway: app observe of the test app: FAILED (not the same work: ours read $ours_found elements, the walk $walk_found)"
  exit 0
fi
walk=$(awk "BEGIN {print $walk * 1000}")
ratio=$(python3 -c "print(f'{$ours / $walk:.2f}')")
verdict=$(python3 -c "print('OK' if $ours <= 0.15 * $walk else 'OVER')")
printf 'sway: app observe of the test app: ours %.1f ms, same-work pyatspi walk %.1f ms, ratio %s (at most 0.15) %s\n' \
  "$ours" "$walk" "$ratio" "$verdict"

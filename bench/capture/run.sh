#!/usr/bin/env bash
# A display screenshot: `orvanes` {"operation":"observe"} against ImageMagick
# doing the same work (grab the root window, reduce to 1600 on the longer side,
# JPEG at quality 80), 20 runs each, with a few real windows open.
set -euo pipefail
command -v import >/dev/null || apt-get install -y --no-install-recommends imagemagick
command -v mousepad >/dev/null || apt-get install -y --no-install-recommends mousepad
command -v gtk3-widget-factory >/dev/null || apt-get install -y --no-install-recommends gtk-3-examples
orvanes="$BUILD_DIR/bin/orvanes"
request="$BENCH_TMP/observe.json"
printf '%s' '{"operation":"observe"}' > "$request"
runs="${BENCH_RUNS:-20}"

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT
export XDG_CONFIG_HOME="$BENCH_TMP/config"
xterm -geometry 100x30+50+50 & pids+=($!)
mousepad & pids+=($!)
gtk3-widget-factory & pids+=($!)
# Bounded wait until the three are on screen.
for _ in $(seq 1 200); do
  [ "$(wmctrl -l 2>/dev/null | wc -l)" -ge 3 ] && break
  sleep 0.05
done
echo "capture: $(wmctrl -l | wc -l) windows open, $runs runs each (median)"

read -r ours tool < <(python3 "$VELMIRO_ROOT/bench/timing.py" "$runs" "$request" "$orvanes" -- \
  sh -c 'import -window root miff:- | convert miff:- -resize 1600x1600 -quality 80 jpg:-')
[ "$ours" = FAILED ] && { echo "capture: display observe: FAILED ($tool)"; exit 0; }
ratio="$(python3 -c "print(f'{$ours / $tool:.2f}')")"
verdict=OK
python3 -c "import sys; sys.exit(0 if $ours * 3 <= $tool else 1)" || verdict=OVER
echo "capture: display screenshot 1920x1080 to 1600x900 JPEG: ours $ours ms, ImageMagick $tool ms, ratio $ratio (at most 0.33) $verdict"

#!/usr/bin/env bash
# `orvanes` "apps" against `wmctrl -lp` on the same display, with 10, 40 and 160
# client windows of several processes (under the runner's Xvfb + openbox), and
# the growth of both from 10 to 160 side by side.
set -euo pipefail
command -v wmctrl >/dev/null || apt-get install -y --no-install-recommends wmctrl
orvanes="$BUILD_DIR/bin/orvanes"
windows="$BUILD_DIR/bench/bench_windows"
request="$BENCH_TMP/apps.json"
printf '%s' '{"operation":"apps"}' > "$request"
runs="${BENCH_RUNS:-40}"

pids=()
feeds=()
cleanup() {
  for fd in "${feeds[@]}"; do eval "exec $fd>&-"; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# Starts one process owning $1 windows of class $2.
open_windows() {
  local fifo="$BENCH_TMP/feed-$2"
  mkfifo "$fifo"
  "$windows" "$1" "$2" < "$fifo" > "$BENCH_TMP/ready-$2" &
  pids+=($!)
  local fd
  exec {fd}>"$fifo"
  feeds+=("$fd")
}

# Waits (bounded) until the window manager lists $1 clients.
wait_clients() {
  for _ in $(seq 1 200); do
    [ "$(wmctrl -l 2>/dev/null | wc -l)" -ge "$1" ] && return 0
    sleep 0.05
  done
  echo "apps: only $(wmctrl -l | wc -l) of $1 windows appeared" >&2
  return 1
}

measure() {
  local total="$1"
  read -r ours tool < <(python3 "$VELMIRO_ROOT/bench/timing.py" "$runs" "$request" "$orvanes" -- wmctrl -lp)
  [ "$ours" = FAILED ] && { echo "apps: $1: FAILED ($tool)"; return 0; }
  local ratio
  ratio="$(python3 -c "print(f'{$ours / $tool:.2f}')")"
  local verdict=OK
  python3 -c "import sys; sys.exit(0 if $ours / $tool <= 0.7 else 1)" || verdict=OVER
  growth+=("$total $ours $tool")
  echo "apps: $total windows, $runs runs each (median)"
  echo "apps: list of $total client windows: ours $ours ms, wmctrl -lp $tool ms, ratio $ratio (at most 0.7) $verdict"
}
growth=()

# 10 windows of 4 processes, then 40 of 8.
open_windows 4 BenchAlpha
open_windows 3 BenchBravo
open_windows 2 BenchCharlie
open_windows 1 BenchDelta
wait_clients 10
measure 10
open_windows 10 BenchEcho
open_windows 8 BenchFoxtrot
open_windows 7 BenchGolf
open_windows 5 BenchHotel
wait_clients 40
measure 40
# 160 windows of 16 processes.
for i in $(seq 1 8); do open_windows 20 "BenchMore$i"; done
wait_clients 160
measure 160
echo "apps: growth (windows, ours ms, wmctrl -lp ms, each relative to its 10-window time):"
read -r _ base_ours base_tool <<<"${growth[0]}"
for row in "${growth[@]}"; do
  read -r n o t <<<"$row"
  printf 'apps:   %4d  ours %7.2f (x%.2f)  wmctrl -lp %7.2f (x%.2f)\n' "$n" "$o" \
    "$(python3 -c "print($o / $base_ours)")" "$t" "$(python3 -c "print($t / $base_tool)")"
done

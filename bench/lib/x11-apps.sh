# shellcheck shell=bash
# Sourced by the benchmarks on the X11 desktop that start apps of their own
# (bench/click, bench/observe, bench/type): the apps started (their pids in
# pids) end with the benchmark, and a bounded wait for an app's window.
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT

# shown PID: waits (bounded) until the process shows a window: an observation
# before that would find no such app and start one of its own.
shown() {
  for _ in $(seq 1 100); do
    [ -n "$(xdotool search --onlyvisible --pid "$1" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  echo "$0: process $1 never showed a window" >&2
  return 1
}

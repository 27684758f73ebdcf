#!/usr/bin/env bash
# The relay against the floor an event-driven relay can reach: "status"
# requests from one client through the host, the service and the stand-in
# runtime, against velmiro-bench-socket-floor --poll (bench/relay): a chain of
# four processes over three Unix socket pairs, with our message sizes, each
# process waiting in poll() before every read, as an event loop does, and
# nothing parsed. 9 rounds of 1,000 requests each, alternating; the medians of
# the rounds' median requests. Both sides must have answered every request
# (ours: every "status" answer a success; the floor: every reply whole, every
# request arrived unchanged), or the line says FAILED. Goal: at most 3.
set -euo pipefail
source "$VELMIRO_ROOT/bench/lib/road.sh"
road_setup
floor_program="$BUILD_DIR/bin/velmiro-bench-socket-floor"
"$REQUEST" --repeat 20 status >/dev/null 2>&1  # the host, service and runtime start

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else print v[int((NR + 1) / 2)] }'; }

n=1000
: >"$BENCH_TMP/ours" && : >"$BENCH_TMP/floor"
for _ in $(seq 9); do
  o="$("$REQUEST" --repeat "$n" status 2>/dev/null || true)"
  f="$("$floor_program" --poll 3 "$n" || true)"
  for line in "$o" "$f"; do
    if [ "$(field "$line" requests)" != "$n" ] || [ "$(field "$line" failed)" != 0 ]; then
      echo "relay-floor: median request of $n against the socket floor with a poll before each read: FAILED (a side did not answer every request: ${line:-no output})"
      exit 0
    fi
  done
  field "$o" median_us >>"$BENCH_TMP/ours"
  field "$f" median_us >>"$BENCH_TMP/floor"
done
o="$(median <"$BENCH_TMP/ours")"; f="$(median <"$BENCH_TMP/floor")"
echo "relay-floor: rounds (median us) ours $(tr '\n' ' ' <"$BENCH_TMP/ours")floor $(tr '\n' ' ' <"$BENCH_TMP/floor")load $(cut -d' ' -f1 /proc/loadavg)"
r="$(ratio "$o" "$f")"
echo "relay-floor: median request of $n against the socket floor with a poll before each read: ours $o us, floor $f us, ratio $r (at most 3.0) $(verdict "$r" 3.0)"

# The relay: "status" requests from one client process through the host, the
# service and the stand-in runtime, one after the other, at 1, 1,000 and 10,000
# requests; side by side with as many calls of a method of a GDBus service in
# another process, through the session bus daemon, that move the same bytes as
# ours (a request of the size of a "status" envelope, a reply of the size of
# its answer with the host's version), and with the socket floor: a
# chain of four processes joined by Unix sockets that only pass the bytes on
# (the road's three hops, nothing parsed). Each client has its connection (and,
# for ours, the host's version checked) before its timed requests begin. The
# three alternate, in rounds; the figures are the medians of the rounds'
# median requests, so that a cost that grows faster than the work shows as a
# per-request figure that grows.
set -euo pipefail
source "$VELMIRO_ROOT/bench/lib/road.sh"
road_setup
gdbus_setup
floor_program="$BUILD_DIR/bin/velmiro-bench-socket-floor"
gdbus_program="$BUILD_DIR/bin/velmiro-bench-gdbus"
"$REQUEST" --repeat 20 status >/dev/null 2>&1  # the host, service and runtime start

# median of the numbers on standard input
median() { sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print 0; else print v[int((NR + 1) / 2)] }'; }

declare -A ours_median gdbus_median floor_median ours_mean gdbus_mean
for n in 1 1000 10000; do
  case "$n" in
    1) rounds=30 ;;
    1000) rounds=5 ;;
    *) rounds=3 ;;
  esac
  : >"$BENCH_TMP/ours" && : >"$BENCH_TMP/gdbus" && : >"$BENCH_TMP/floor"
  : >"$BENCH_TMP/ours-mean" && : >"$BENCH_TMP/gdbus-mean"
  for _ in $(seq "$rounds"); do
    # A side that exits with an error is told by its line (or its silence).
    o="$("$REQUEST" --repeat "$n" status 2>/dev/null || true)"
    g="$("$gdbus_program" call "$n" || true)"
    f="$("$floor_program" 3 "$n" || true)"
    for line in "$o" "$g" "$f"; do
      if [ "$(field "$line" failed)" != 0 ]; then
        echo "relay: median request of $n: FAILED (a run did not answer every request: ${line:-no output})"
        exit 1
      fi
    done
    field "$o" median_us >>"$BENCH_TMP/ours"
    field "$g" median_us >>"$BENCH_TMP/gdbus"
    field "$f" median_us >>"$BENCH_TMP/floor"
    echo "$(ratio "$(field "$o" total_us)" "$n")" >>"$BENCH_TMP/ours-mean"
    echo "$(ratio "$(field "$g" total_us)" "$n")" >>"$BENCH_TMP/gdbus-mean"
  done
  ours_median[$n]="$(median <"$BENCH_TMP/ours")"
  gdbus_median[$n]="$(median <"$BENCH_TMP/gdbus")"
  floor_median[$n]="$(median <"$BENCH_TMP/floor")"
  ours_mean[$n]="$(median <"$BENCH_TMP/ours-mean")"
  gdbus_mean[$n]="$(median <"$BENCH_TMP/gdbus-mean")"
  [ "$n" = 10000 ] && last_run="$o"
done

echo "relay: per request (us)   requests   ours (median/mean)   gdbus (median/mean)   floor   ours/gdbus   ours/floor"
for n in 1 1000 10000; do
  printf 'relay:                    %8s   %8s / %-8s   %8s / %-8s   %5s   %10s   %10s\n' "$n" \
    "${ours_median[$n]}" "${ours_mean[$n]}" "${gdbus_median[$n]}" "${gdbus_mean[$n]}" "${floor_median[$n]}" \
    "$(ratio "${ours_median[$n]}" "${gdbus_median[$n]}")" "$(ratio "${ours_median[$n]}" "${floor_median[$n]}")"
done
for n in 1 1000 10000; do
  o="${ours_median[$n]}"; g="${gdbus_median[$n]}"; f="${floor_median[$n]}"
  r="$(ratio "$o" "$g")"
  echo "relay: median request of $n: ours $o us, gdbus $g us, ratio $r (at most 0.5) $(verdict "$r" 0.5)"
  r="$(ratio "$o" "$f")"
  echo "relay: median request of $n against the socket floor: ours $o us, floor $f us, ratio $r (at most 3.0) $(verdict "$r" 3.0)"
done
first="$(field "$last_run" first100_us)"; last="$(field "$last_run" last100_us)"
r="$(ratio "$last" "$first")"
echo "relay: last hundred of 10000 against the first hundred: ours $(ratio "$last" 100) us, ours-first $(ratio "$first" 100) us, ratio $r (at most 1.0) $(verdict "$r" 1.0)"

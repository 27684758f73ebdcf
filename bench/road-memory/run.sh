# Resident memory of the host and the service after a warm-up and after 5,000
# and 10,000 more requests; the GDBus peer's after as many calls, for scale.
set -euo pipefail
source "$VELMIRO_ROOT/bench/lib/road.sh"
road_setup
gdbus_setup
"$REQUEST" --repeat 500 status >/dev/null 2>&1
"$BUILD_DIR/bin/velmiro-bench-gdbus" call 500 >/dev/null
host="$(road_host_pid)"; service="$(road_service_pid)"
h0="$(rss_kib "$host")"; s0="$(rss_kib "$service")"; g0="$(rss_kib "$GDBUS_PID")"
for n in 5000 10000; do
  "$REQUEST" --repeat 5000 status >/dev/null 2>&1
  "$BUILD_DIR/bin/velmiro-bench-gdbus" call 5000 >/dev/null
  [ "$(road_host_pid)" = "$host" ] || { echo "the host changed" >&2; exit 1; }
  eval "h$n=$(rss_kib "$host") s$n=$(rss_kib "$service") g$n=$(rss_kib "$GDBUS_PID")"
done
echo "road-memory: RSS KiB at 0/5000/10000: host $h0/$h5000/$h10000, service $s0/$s5000/$s10000, gdbus peer $g0/$g5000/$g10000"
for who in host service; do
  eval "a=\$${who:0:1}0 c=\$${who:0:1}10000 g=\$g10000 g0=\$g0"
  growth=$((c - a)); theirs=$((g - g0))
  ok=OK; [ "$growth" -le 256 ] || ok=OVER
  echo "road-memory: $who growth over 10,000 requests: ours $growth KiB, gdbus peer $theirs KiB, ratio $(ratio "$growth" 256) (at most 1.0 of 256 KiB) $ok"
done

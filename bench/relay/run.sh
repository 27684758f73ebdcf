# The relay: 1,000 "status" requests from one client process through the host,
# the service and the stand-in runtime, against 1,000 calls of a trivial method
# of a GDBus service in another process on the session bus, from one process.
set -euo pipefail
source "$VELMIRO_ROOT/bench/lib/road.sh"
road_setup
gdbus_setup
"$REQUEST" --repeat 20 status >/dev/null 2>&1  # the host, service and runtime start
ours="$("$REQUEST" --repeat 1000 status 2>/dev/null)"
theirs="$("$BUILD_DIR/bin/velmiro-bench-gdbus" call 1000)"
echo "tandemry-request: $ours"
echo "velmiro-bench-gdbus: $theirs"
o="$(field "$ours" total_us)"; t="$(field "$theirs" total_us)"
r="$(ratio "$o" "$t")"
echo "relay: per request: ours $(ratio "$o" 1000) us, gdbus $(ratio "$t" 1000) us, ratio $r (at most 1.0) $(verdict "$r" 1.0)"
first="$(field "$ours" first100_us)"; last="$(field "$ours" last100_us)"
r="$(ratio "$last" "$first")"
echo "relay: last hundred against first hundred: ours $(ratio "$last" 100) us, ours-first $(ratio "$first" 100) us, ratio $r (at most 1.0) $(verdict "$r" 1.0)"

# Sourced by the connection road's benchmarks: a private road (XDG folders of
# its own under $BENCH_TMP) whose runtime stays active, so that one host and
# one service serve the whole run; and the GDBus peer they are compared with.
road_setup() {
  export XDG_RUNTIME_DIR="$BENCH_TMP/run" XDG_CONFIG_HOME="$BENCH_TMP/config" XDG_DATA_HOME="$BENCH_TMP/data"
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  local identifier
  identifier="$(sed -n '/<key>CFBundleIdentifier<\/key>/{n;s/.*<string>\(.*\)<\/string>.*/\1/p}' "$VELMIRO_APP/Contents/Info.plist")"
  ROAD_STATE="$XDG_DATA_HOME/Quorvel/Tandemry/$identifier"
  ROAD_LOCK="$XDG_RUNTIME_DIR/velmiro-ipc/$identifier.computer-agent.lock"
  mkdir -p "$ROAD_STATE"
  chmod -R 700 "$XDG_DATA_HOME"
  echo '{"keepAlive":true}' >"$ROAD_STATE/state.json"
  REQUEST="$VELMIRO_APP/Contents/MacOS/tandemry-request"
  trap road_teardown EXIT
}

road_host_pid() { head -c 32 "$ROAD_LOCK" 2>/dev/null | tr -dc 0-9; }

# The service: the host's child running Tandemry.
road_service_pid() {
  local host
  host="$(road_host_pid)"
  for stat in /proc/[0-9]*/stat; do
    local pid="${stat#/proc/}"
    pid="${pid%/stat}"
    if [ "$(awk '{print $4}' "$stat" 2>/dev/null)" = "$host" ] &&
      [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == */Tandemry ]]; then
      echo "$pid"
      return
    fi
  done
}

rss_kib() { awk '/^VmRSS:/ {print $2}' "/proc/$1/status" 2>/dev/null; }

gdbus_setup() {
  "$BUILD_DIR/bin/velmiro-bench-gdbus" serve >"$BENCH_TMP/gdbus.out" &
  GDBUS_PID=$!
  for _ in $(seq 100); do grep -q ready "$BENCH_TMP/gdbus.out" 2>/dev/null && return 0; sleep 0.05; done
  echo "the GDBus peer did not start" >&2
  return 1
}

road_teardown() {
  [ -n "${GDBUS_PID:-}" ] && kill "$GDBUS_PID" 2>/dev/null
  local host service
  host="$(road_host_pid)"
  service="$(road_service_pid)"
  [ -n "$host" ] && kill "$host" 2>/dev/null
  [ -n "$service" ] && kill "$service" 2>/dev/null
  local runtime
  runtime="$(cat "$ROAD_STATE/runtime.pid" 2>/dev/null)"
  [ -n "$runtime" ] && kill "$runtime" 2>/dev/null
  true
}

# ratio NUMERATOR DENOMINATOR -> three decimals
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "inf" }'; }
# verdict RATIO LIMIT -> OK or OVER
verdict() { awk -v r="$1" -v l="$2" 'BEGIN { print (r <= l ? "OK" : "OVER") }'; }
field() { tr ' ' '\n' <<<"$1" | grep -A1 -x "$2" | tail -1; }

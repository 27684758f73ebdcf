# 200 sequential OrvanesTandemry.status() calls timed by the page (page -> page
# bridge -> client -> host -> service -> stand-in runtime and back), with
# Velmiro started from the bundle on the stand-in web app and a verified
# account, against 20 runs of a `gdbus call` to the session bus's GetId.
set -euo pipefail
export XDG_CONFIG_HOME="$BENCH_TMP/config" XDG_DATA_HOME="$BENCH_TMP/data" XDG_CACHE_HOME="$BENCH_TMP/cache"
export XDG_STATE_HOME="$BENCH_TMP/state" XDG_RUNTIME_DIR="$BENCH_TMP/run"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# As after a first start: the welcome was completed and the connection offer
# for the stand-in's account (u1) closed; otherwise the welcome covers the main
# window, whose page then paints no frame and never starts its loop.
mkdir -p "$XDG_CONFIG_HOME/Velmiro"
printf '[Defaults]\nOnboardingWelcomeCompleted=true\nTandemrySetup.u1=true\n' >"$XDG_CONFIG_HOME/Velmiro/defaults.ini"
log="$BENCH_TMP/webapp.log"
python3 "$VELMIRO_ROOT/tools/webapp/standin_webapp.py" --port 0 --log "$log" >"$BENCH_TMP/webapp.out" &
webapp=$!
app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null; wait "$app" 2>/dev/null || true
  kill "$webapp" 2>/dev/null; wait "$webapp" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 1 100); do grep -q '^listening ' "$BENCH_TMP/webapp.out" && break; sleep 0.05; done
url="$(sed -n 's/^listening //p' "$BENCH_TMP/webapp.out")"
VELMIRO_HOME_URL="${url}?bench=200" "$VELMIRO_APP/Contents/MacOS/Velmiro" >"$BENCH_TMP/velmiro.log" 2>&1 &
app=$!
median=""
for _ in $(seq 1 600); do
  median="$(sed -n 's/.*"path": "\/bench-result?median_ms=\([0-9.]*\)&n=200&.*/\1/p' "$log" 2>/dev/null | head -1 || true)"
  [ -n "$median" ] && break
  sleep 0.1
done
[ -n "$median" ] || { echo "page-bridge: the page reported no result"; tail -5 "$BENCH_TMP/velmiro.log"; exit 1; }
mean="$(sed -n 's/.*&mean_ms=\([0-9.]*\)".*/\1/p' "$log" | head -1 || true)"
echo "page-bridge: 200 status() calls, mean $mean ms (the page's clock is coarse; the median is in its steps)"
gdbus_ms="$(python3 - <<'PY'
import statistics, subprocess, time
runs = []
for _ in range(20):
    t = time.perf_counter()
    subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                    "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetId"],
                   check=True, stdout=subprocess.DEVNULL)
    runs.append((time.perf_counter() - t) * 1e3)
print(statistics.median(runs))
PY
)"
python3 - "$median" "$gdbus_ms" <<'PY'
import sys
ours, theirs = float(sys.argv[1]), float(sys.argv[2])
r = theirs / ours if ours > 0 else float("inf")
print("page-bridge: median round trip: ours %.3f ms, gdbus call %.3f ms, ratio %.1f (at least 5) %s"
      % (ours, theirs, r, "OK" if r >= 5 else "OVER"))
PY

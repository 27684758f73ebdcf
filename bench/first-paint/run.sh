#!/usr/bin/env bash
# Start to first paint of a local page: Velmiro from the bundle tree against a
# bare WebKitGTK window, 10 runs each in alternation, each run with fresh
# private XDG folders. The page asks for "/painted" after its load and two
# animation frames; the time is from the start of the process to that request.
# Both sides: a GtkApplication whose window holds one web view loading the
# page. Ours does all it does at a start (its settings, desktop entry, menus,
# network session kept on disk, web process extension and user scripts); the
# bare window nothing but the view (bench/first-paint/bare_webkit.c). Also
# printed, the split of each: start to the page's request (the programs' own
# start and the engine's processes) and the request to the paint.
# The private folders hold no cache of the machine's own: Mesa's shader cache,
# which a person's machine keeps from the first start of any GL program, is one
# folder for every run of both programs, warmed by one untimed run of each
# (else each run compiles the shaders its window's first frame needs: our menu
# bar's text costs some 35 ms of that on the software renderer).
set -euo pipefail
PYTHONPATH="$VELMIRO_ROOT/bench/lib${PYTHONPATH:+:$PYTHONPATH}" python3 - "$VELMIRO_APP/Contents/MacOS/Velmiro" "$BUILD_DIR/bench/bench_bare_webkit" "$BENCH_TMP" "${BENCH_RUNS:-10}" <<'PY'
import http.server, os, shutil, statistics, subprocess, sys, threading, time

from fresh_run import fresh_environment, stop

velmiro, bare, tmp, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
PAGE = b"""<!doctype html><title>Velmiro</title><body><h1>first paint</h1><script>
addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => fetch('/painted'))));
</script></body>"""
painted = threading.Event()
requested = {}

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith('/painted'):
            painted.set()
        elif self.path in ('/', '/index.html'):
            requested.setdefault('page', time.monotonic())
        body = PAGE if self.path in ('/', '/index.html') else b''
        self.send_response(200 if body else 204)
        self.send_header('Content-Type', 'text/html; charset=utf-8')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
home = f"http://127.0.0.1:{server.server_address[1]}/"

def run(program, n):
    folder = os.path.join(tmp, f"run-{os.path.basename(program)}-{n}")
    env = fresh_environment(folder, home)
    env["MESA_SHADER_CACHE_DIR"] = os.path.join(tmp, "mesa-shader-cache")
    painted.clear()
    requested.clear()
    start = time.monotonic()
    args = [program] if program == velmiro else [program, home]
    process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ok = painted.wait(30)
    elapsed = time.monotonic() - start
    stop(process)
    shutil.rmtree(folder, ignore_errors=True)
    return (requested.get('page', start) - start, elapsed) if ok else None

ours, plain = [], []
for program in (velmiro, bare):
    run(program, "warm")
for n in range(runs):
    for program, figures in ((velmiro, ours), (bare, plain)):
        t = run(program, n)
        if t is not None:
            figures.append(t)
if not ours or not plain:
    sys.exit("first-paint: FAILED (a program never painted)")
for name, figures in (("ours", ours), ("bare", plain)):
    asked = statistics.median(a for a, _ in figures)
    print(f"first-paint: {name}: start to the page's request {asked:.2f} s, request to paint "
          f"{statistics.median(t - a for a, t in figures):.2f} s; every run: "
          + " ".join(f"{t:.2f}" for _, t in figures))
o, p = statistics.median(t for _, t in ours), statistics.median(t for _, t in plain)
ratio = o / p
print(f"first-paint: runs painted: ours {len(ours)}, bare {len(plain)}")
print(f"first-paint: start to first paint, median: ours {o:.2f} s, bare WebKitGTK window {p:.2f} s, "
      f"ratio {ratio:.2f} (at most 1.05) {'OK' if ratio <= 1.05 else 'OVER'}")
PY

#!/usr/bin/env bash
# The UI process's memory over 600 main-frame loads: Velmiro from the bundle
# tree against a bare WebKitGTK window (bench/first-paint/bare_webkit.c), one
# after the other, each with fresh private XDG folders. The local page takes
# its window to the next page of the chain once it has loaded, 600 times, then
# asks for "/done"; each program's resident memory is read when the first
# page has loaded, when the last has, and 10 s after that.
set -euo pipefail
PYTHONPATH="$VELMIRO_ROOT/bench/lib${PYTHONPATH:+:$PYTHONPATH}" python3 - "$VELMIRO_APP/Contents/MacOS/Velmiro" "$BUILD_DIR/bench/bench_bare_webkit" "$BENCH_TMP" "${BENCH_LOADS:-600}" <<'PY'
import http.server, os, shutil, subprocess, sys, threading, time

from fresh_run import fresh_environment, stop

velmiro, bare, tmp, loads = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
PAGE = """<!doctype html><title>Velmiro</title><body><h1>page %d</h1><p>%s</p><script>
addEventListener('load', () => setTimeout(() => {
  fetch('/loaded?n=%d').then(() => { location.href = %s; });
}, 0));
</script></body>"""
state = {"loaded": -1, "done": threading.Event(), "first": threading.Event()}

class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path, _, query = self.path.partition('?')
        n = int(query[2:]) if query.startswith('n=') else 0
        if path == '/loaded':
            state["loaded"] = n
            if n == 0:
                state["first"].set()
            body, kind = b'', 'text/plain'
        elif path == '/done':
            state["done"].set()
            body, kind = b'', 'text/plain'
        elif path == '/':
            following = "'/done'" if n >= loads else f"'/?n={n + 1}'"
            if n == 0:
                # The first page waits to be measured before it goes on.
                following = "'/?n=1'"
            body = (PAGE % (n, "x" * 2000, n, following)).encode()
            kind = 'text/html; charset=utf-8'
        else:
            body, kind = b'', 'text/plain'
        if path == '/loaded' and n == 0:
            gate.wait(60)
        self.send_response(200 if body or path != '/' else 204)
        self.send_header('Content-Type', kind)
        self.send_header('Content-Length', str(len(body)))
        self.send_header('Cache-Control', 'no-store')
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass

gate = threading.Event()
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
home = f"http://127.0.0.1:{server.server_address[1]}/"

def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

def run(program):
    folder = os.path.join(tmp, f"run-{os.path.basename(program)}")
    env = fresh_environment(folder, home)
    state["loaded"] = -1
    state["done"].clear()
    state["first"].clear()
    gate.clear()
    args = [program] if program == velmiro else [program, home]
    process = subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    figures = None
    try:
        if state["first"].wait(60):
            time.sleep(2)  # the first page settles before it is measured
            start = resident_kib(process.pid)
            gate.set()
            began = time.monotonic()
            if state["done"].wait(600):
                took = time.monotonic() - began
                end = resident_kib(process.pid)
                time.sleep(10)
                later = resident_kib(process.pid)
                figures = (start, end, later, state["loaded"], took)
    finally:
        stop(process)
        shutil.rmtree(folder, ignore_errors=True)
    return figures

ours = run(velmiro)
plain = run(bare)
if not ours or not plain:
    sys.exit("web-loads: FAILED (a program did not finish its loads)")
for name, (start, end, later, n, took) in (("ours", ours), ("bare", plain)):
    print(f"web-loads: {name}: {n} loads in {took:.1f} s; UI process {start / 1024:.1f} MiB after the first, "
          f"{end / 1024:.1f} MiB after the last, {later / 1024:.1f} MiB 10 s later; "
          f"{(later - start) / max(n, 1):.1f} KiB a load")
growth_ours = (ours[2] - ours[0]) / 1024
growth_bare = (plain[2] - plain[0]) / 1024
print(f"web-loads: UI process growth over {loads} loads: ours {growth_ours:.1f} MiB, bare {growth_bare:.1f} MiB")
ratio = ours[2] / plain[2]
print(f"web-loads: UI process resident after {loads} loads: ours {ours[2] / 1024:.1f} MiB, "
      f"bare WebKitGTK window {plain[2] / 1024:.1f} MiB, ratio {ratio:.2f} (at most 1.10) "
      f"{'OK' if ratio <= 1.10 else 'OVER'}")
PY

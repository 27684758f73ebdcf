#!/usr/bin/env python3
"""A stand-in for the service's web app, for tests and the demo.

Its page keeps the web app page contract: it defines OrvanesComputerConnect,
OrvanesComputerRefresh and OrvanesComputerCancel, reports its account through
OrvanesTandemry.updateAccount and shows the connection status it gets back,
with buttons for status, connect and disconnect. Its server answers
"/api/kovrel/devices" and "/api/user/accounts" from a JSON file a test may
rewrite at any time, and appends each request with its Cookie and User-Agent
headers to a log.

  standin_webapp.py [--port N] [--answers FILE] [--log FILE] [--user ID] [--drive DIR]

With --drive, the page loaded as "/?drive" reports nothing by itself and runs
the steps a test writes to DIR instead: "1.js", "2.js", ... each the body of an
async function, run in turn in the page; each one's outcome is written back as
"N.json": {"value": ...} or {"error": code, "message": ...}. A page load while
a step is running is redirected once and then held (10 s at most) until that
step has its outcome, so a step that reloads the page while a call is in
flight still reports from the old document.

A chat's path ("/chat/ID") serves the same page.

Once the page loaded as "/" or as a chat has shown the status it got (or why it got none),
and that is painted, it posts what it shows: the server prints it as one line
"shown {"label": "status", "value": {...}}" (or {"label": ..., "error": code}).
A shown status has its box painted #d4ecd4, a colour nothing else on the page
has, so that a screenshot can be told to show it.

Prints "listening <url>" once it accepts connections (port 0: a free one).
"""
import argparse
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

PAGE = r"""<!doctype html>
<html><head><meta charset="utf-8"><title>Velmiro stand-in web app</title>
<style>body{font:15px sans-serif;margin:2em}button{margin-right:.5em}pre{background:#eee;padding:1em}
pre[data-label=status]{background:#d4ecd4}</style>
</head><body>
<h1>Computer connection</h1>
<p>Signed in as <b id="user">__USER__</b> (stand-in web app)</p>
<p><button id="status">Status</button><button id="connect">Connect</button><button id="disconnect">Disconnect</button></p>
<pre id="out">waiting for the page bridge&hellip;</pre>
<script>
const userId = '__USER__';
const out = document.getElementById('out');
// What the box shows: {label, value} or {label, error}.
let shown = null;
const show = (label, value) => {
  out.textContent = label + '\n' + JSON.stringify(value, null, 2);
  out.dataset.label = label;
  shown = {label, value};
};
const fail = (label, e) => {
  const error = String(e && e.code ? e.code : e);
  out.textContent = label + ' failed: ' + error;
  out.dataset.label = label + '-failed';
  shown = {label, error};
};
// Tells the server what the box shows once a frame with it has been painted.
async function tell() {
  const told = shown;
  await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
  await fetch('/shown', {method: 'POST', body: JSON.stringify(told)}).catch(() => {});
}
const api = () => window.OrvanesTandemry;
let attempt = null;
async function report() {
  if (!api()) {
    out.textContent = 'OrvanesTandemry is not defined on this page';
    shown = {label: 'updateAccount', error: 'OrvanesTandemry is not defined'};
    return false;
  }
  try { show('updateAccount', await api().updateAccount({userId, verified: true})); return true; }
  catch (e) { fail('updateAccount', e); return false; }
}
async function status() {
  try { show('status', await api().status()); } catch (e) { fail('status', e); }
}
async function connect() {
  attempt = crypto.randomUUID();
  try {
    await api().beginConnect({expectedUserId: userId, attemptId: attempt});
    show('completeConnect', await api().completeConnect({attemptId: attempt}));
    return true;
  } catch (e) { fail('connect', e); return false; }
}
window.OrvanesComputerConnect = async () => { connect(); return true; };
window.OrvanesComputerRefresh = async () => report();
window.OrvanesComputerCancel = () => {
  if (attempt) api().cancelConnect({attemptId: attempt}).catch(() => {});
};
document.getElementById('status').onclick = status;
document.getElementById('connect').onclick = connect;
document.getElementById('disconnect').onclick = async () => {
  try { show('disconnect', await api().disconnect()); } catch (e) { fail('disconnect', e); }
};
// ?bench=N: N sequential status() round trips, the median posted to /bench-result.
async function bench(n) {
  const times = [];
  const start = performance.now();
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await api().status();
    times.push(performance.now() - t);
  }
  times.sort((a, b) => a - b);
  const median = n % 2 ? times[(n - 1) / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
  const mean = (performance.now() - start) / n;
  await fetch('/bench-result?median_ms=' + median + '&n=' + n + '&mean_ms=' + mean);
}
// ?drive: the page runs the steps its server hands out and posts their outcomes.
async function drive() {
  const run = Object.getPrototypeOf(async function () {}).constructor;
  for (;;) {
    let step;
    try {
      step = await fetch('/drive/next', {cache: 'no-store'});
    } catch (e) {
      await new Promise((done) => setTimeout(done, 100));
      continue;
    }
    if (step.status !== 200) continue;
    const n = step.headers.get('X-Step');
    const body = await step.text();
    let outcome;
    try {
      outcome = {value: await run(body)()};
    } catch (e) {
      outcome = {error: String(e && e.code !== undefined ? e.code : e), message: String(e && e.message)};
    }
    await fetch('/drive/result?n=' + n, {method: 'POST', body: JSON.stringify(outcome), keepalive: true});
  }
}
(async () => {
  if (new URLSearchParams(location.search).has('drive')) return drive();
  if (!(await report())) return tell();
  await status();
  await tell();
  const n = Number(new URLSearchParams(location.search).get('bench'));
  if (n > 0) await bench(n);
})();
</script></body></html>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--answers", help="JSON file: {\"devices\": {...}, \"accounts\": {...}}")
    parser.add_argument("--log", help="appends one JSON line per request")
    parser.add_argument("--user", default="u1")
    parser.add_argument("--drive", help="folder of the steps a test hands to the page (see above)")
    args = parser.parse_args()
    steps = {"served": 0, "lock": threading.Lock()}

    def step_file(n, kind):
        return os.path.join(args.drive, "%d.%s" % (n, kind))

    def wait_for(condition, seconds):
        deadline = time.monotonic() + seconds
        while not condition() and time.monotonic() < deadline:
            time.sleep(0.02)
        return condition()

    def answers():
        default = {
            "devices": {"success": True, "devices": [{"id": "device-b"}, {"id": "device-a"}]},
            "accounts": {"accounts": [{"id": args.user, "isCurrent": True}]},
        }
        if args.answers and os.path.exists(args.answers):
            with open(args.answers, encoding="utf-8") as f:
                default.update(json.load(f))
        return default

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def send(self, status, body, kind, cookie=None):
            data = body.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            if cookie:
                self.send_header("Set-Cookie", cookie)
            self.end_headers()
            self.wfile.write(data)

        def drive(self, url):
            if url.path == "/drive/next":
                # Long poll: the next step once the test has written it.
                with steps["lock"]:
                    n = steps["served"] + 1
                    if wait_for(lambda: os.path.exists(step_file(n, "js")), 5):
                        steps["served"] = n
                    else:
                        n = None
                if n is None:
                    self.send_response(204)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                with open(step_file(n, "js"), encoding="utf-8") as f:
                    body = f.read()
                data = body.encode("utf-8")
                self.send_response(200)
                self.send_header("Content-Type", "text/javascript")
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("X-Step", str(n))
                self.end_headers()
                self.wfile.write(data)
            else:
                self.send(404, "not found", "text/plain")

        def do_POST(self):
            url = urllib.parse.urlsplit(self.path)
            query = urllib.parse.parse_qs(url.query)
            body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
            if url.path == "/shown":
                try:
                    shown = json.loads(body)
                except ValueError:
                    self.send(400, "not JSON", "text/plain")
                    return
                print("shown " + json.dumps(shown, sort_keys=True), flush=True)
                self.send(200, "{}", "application/json")
            elif args.drive and url.path == "/drive/result" and query.get("n", [""])[0].isdigit():
                target = step_file(int(query["n"][0]), "json")
                with open(target + ".tmp", "wb") as f:
                    f.write(body)
                os.replace(target + ".tmp", target)
                self.send(200, "{}", "application/json")
            else:
                self.send(404, "not found", "text/plain")

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            if args.drive and url.path.startswith("/drive/"):
                self.drive(url)
                return
            if args.log:
                with open(args.log, "a", encoding="utf-8") as f:
                    f.write(json.dumps({"method": "GET", "path": self.path,
                                        "cookie": self.headers.get("Cookie"),
                                        "agent": self.headers.get("User-Agent")}) + "\n")
            a = answers()
            if url.path == "/api/kovrel/devices":
                d = a["devices"]
                self.send(d.get("status", 200) if isinstance(d, dict) else 200, json.dumps(d), "application/json")
            elif url.path == "/api/user/accounts":
                self.send(200, json.dumps(a["accounts"]), "application/json")
            elif url.path == "/bench-result":
                self.send(200, "{}", "application/json")
            elif url.path == "/":
                n = steps["served"]
                if args.drive and n and not os.path.exists(step_file(n, "json")):
                    # A load while a step is running: the redirect makes the load
                    # known as started; the old document stays until its answer.
                    if "held" not in urllib.parse.parse_qs(url.query, keep_blank_values=True):
                        self.send_response(302)
                        self.send_header("Location", self.path + ("&" if url.query else "?") + "held")
                        self.send_header("Content-Length", "0")
                        self.end_headers()
                        return
                    wait_for(lambda: os.path.exists(step_file(n, "json")), 10)
                self.send(200, PAGE.replace("__USER__", args.user), "text/html; charset=utf-8",
                          cookie="orvanes_session=standin; Path=/; HttpOnly")
            elif url.path.startswith("/chat/"):
                # A chat's link opens the same page, as the web app shows itself in every room.
                self.send(200, PAGE.replace("__USER__", args.user), "text/html; charset=utf-8")
            else:
                self.send(404, "not found", "text/plain")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    print("listening http://127.0.0.1:%d/" % server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    sys.exit(0)


if __name__ == "__main__":
    main()

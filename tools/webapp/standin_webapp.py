#!/usr/bin/env python3
"""A stand-in for the service's web app, for tests and the demo.

Its page keeps the web app page contract: it defines OrvanesComputerConnect,
OrvanesComputerRefresh and OrvanesComputerCancel, reports its account through
OrvanesTandemry.updateAccount and shows the connection status it gets back,
with buttons for status, connect and disconnect. Its server answers
"/api/kovrel/devices" and "/api/user/accounts" from a JSON file a test may
rewrite at any time, and appends each request with its Cookie header to a log.

  standin_webapp.py [--port N] [--answers FILE] [--log FILE] [--user ID]

Prints "listening <url>" once it accepts connections (port 0: a free one).
"""
import argparse
import http.server
import json
import os
import sys
import urllib.parse

PAGE = r"""<!doctype html>
<html><head><meta charset="utf-8"><title>Velmiro stand-in web app</title>
<style>body{font:15px sans-serif;margin:2em}button{margin-right:.5em}pre{background:#eee;padding:1em}</style>
</head><body>
<h1>Computer connection</h1>
<p>Signed in as <b id="user">__USER__</b> (stand-in web app)</p>
<p><button id="status">Status</button><button id="connect">Connect</button><button id="disconnect">Disconnect</button></p>
<pre id="out">waiting for the page bridge&hellip;</pre>
<script>
const userId = '__USER__';
const out = document.getElementById('out');
const show = (label, value) => { out.textContent = label + '\n' + JSON.stringify(value, null, 2); };
const fail = (label, e) => { out.textContent = label + ' failed: ' + (e && e.code ? e.code : e); };
const api = () => window.OrvanesTandemry;
let attempt = null;
async function report() {
  if (!api()) { out.textContent = 'OrvanesTandemry is not defined on this page'; return false; }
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
(async () => {
  if (!(await report())) return;
  await status();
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
    args = parser.parse_args()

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

        def do_GET(self):
            url = urllib.parse.urlsplit(self.path)
            if args.log:
                with open(args.log, "a", encoding="utf-8") as f:
                    f.write(json.dumps({"method": "GET", "path": self.path,
                                        "cookie": self.headers.get("Cookie")}) + "\n")
            a = answers()
            if url.path == "/api/kovrel/devices":
                d = a["devices"]
                self.send(d.get("status", 200) if isinstance(d, dict) else 200, json.dumps(d), "application/json")
            elif url.path == "/api/user/accounts":
                self.send(200, json.dumps(a["accounts"]), "application/json")
            elif url.path == "/bench-result":
                self.send(200, "{}", "application/json")
            elif url.path == "/":
                self.send(200, PAGE.replace("__USER__", args.user), "text/html; charset=utf-8",
                          cookie="orvanes_session=standin; Path=/; HttpOnly")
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

#!/usr/bin/env python3
"""Types 200 characters RUNS times each way, alternating: orvanes "type" after a
fresh observation of the app's window (the observation is not timed; the type
request is, the typing's own pauses included, each once the focus watch of
the request before has ended), and `xdotool type --delay 0`
into the same window. Checks that orvanes typed by the method named, and
prints the medians and their ratio in bench/README.md's form.

    type_runs.py ORVANES APP_NAME PID WINDOW METHOD RUNS LIMIT WHAT
"""
import fcntl
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from orvanes_timed import timed_request  # noqa: E402

orvanes, app, pid, window, method, runs, limit, what = sys.argv[1:9]
pid, runs, limit = int(pid), int(runs), float(limit)
# 200 characters of one keyboard level and the next: letters, digits, spaces
# and capitals, none a line break.
TEXT = ("Velmiro types 200 characters with Capitals and 0123456789 digits. " * 4)[:200]
assert len(TEXT) == 200


def watch_ended():
    """Bounded wait until no earlier request's focus watch holds the lock that
    every request takes first: each timed request starts with it free, as the
    person's next request would after half a second."""
    path = os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/tmp"), "orvanes", "focus.lock")
    if not os.path.exists(path):
        return
    with open(path, "rb") as lock:
        for _ in range(500):
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(lock, fcntl.LOCK_UN)
                return
            except BlockingIOError:
                time.sleep(0.01)
    sys.exit("an earlier request's focus watch held its lock for 5 s")


def type_by_orvanes():
    _, seen = timed_request(orvanes, {"operation": "observe", "app": app})
    if seen["app"]["pid"] != pid:
        sys.exit("observed pid %s, not %d" % (seen["app"]["pid"], pid))
    expected = {key: seen[key] for key in ("window_id", "bounds", "width", "height", "element_identities")}
    expected["pid"] = pid
    expected["mode"] = "app"
    watch_ended()
    elapsed, result = timed_request(orvanes, {"operation": "type", "text": TEXT, "expected": expected})
    if result.get("method") != method:
        sys.exit("orvanes typed by %s, not %s" % (result.get("method"), method))
    return elapsed


def type_by_xdotool():
    started = time.perf_counter()
    subprocess.run(["xdotool", "type", "--delay", "0", "--window", window, TEXT], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - started


type_by_orvanes()
type_by_xdotool()
ours, theirs = [], []
for _ in range(runs):
    ours.append(type_by_orvanes())
    theirs.append(type_by_xdotool())
a, b = statistics.median(ours), statistics.median(theirs)
print("type: %s: %d runs each; orvanes %s; xdotool %s" % (what, runs, " ".join("%.3f" % t for t in ours),
                                                          " ".join("%.3f" % t for t in theirs)))
ratio = a / b
print("type: %s: ours %.3f s, xdotool %.3f s, ratio %.2f (at most %g) %s"
      % (what, a, b, ratio, limit, "OK" if ratio <= limit else "OVER"))

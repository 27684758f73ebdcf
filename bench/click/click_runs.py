#!/usr/bin/env python3
"""Clicks element INDEX of the app PID's window RUNS times each way, alternating:
orvanes with a fresh observation before each click (the observation is not
timed; the click request is, its fixed 0.1 s pause included), and the pyatspi
script. Prints the medians and their ratios in bench/README.md's form.

    click_runs.py ORVANES PID INDEX RUNS APP_LOG
"""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from orvanes_timed import timed_request  # noqa: E402

orvanes, pid, index, runs, app_log = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyatspi_click.py")
LIMIT = 1 / 3
# A GTK button pressed by its action shows the press for 0.25 s and takes no
# other press meanwhile; each timed click starts after that, untimed.
SETTLE = 0.3


def observe():
    _, seen = timed_request(orvanes, {"operation": "observe", "app": "velmiro-test-app"})
    if seen["app"]["pid"] != pid:
        sys.exit("observed pid %s, not the test app's %d" % (seen["app"]["pid"], pid))
    return seen


def click_by_orvanes():
    seen = observe()
    element = next((e for e in seen["elements"] if e["index"] == index), None)
    if element is None:
        sys.exit("the observation has no element %d" % index)
    expected = {key: seen[key] for key in ("window_id", "bounds", "width", "height", "element_identities")}
    expected["pid"] = pid
    expected["mode"] = "app"
    time.sleep(SETTLE)
    elapsed, result = timed_request(orvanes, {"operation": "click", "element": index, "expected": expected})
    if result.get("method") != "accessibility":
        sys.exit("orvanes clicked by %s" % result.get("method"))
    return elapsed, element.get("label", "")


def click_by_pyatspi():
    time.sleep(SETTLE)
    started = time.perf_counter()
    done = subprocess.run([sys.executable, script, str(pid), str(index)], capture_output=True, check=False)
    elapsed = time.perf_counter() - started
    if done.returncode != 0:
        sys.exit("pyatspi script failed: %s" % done.stderr.decode(errors="replace")[-400:])
    inside, role, name = done.stdout.decode().rstrip("\n").split("\t")
    return elapsed, float(inside), role, name.strip()


def clicks_logged():
    with open(app_log, encoding="utf-8", errors="replace") as log:
        return sum(1 for line in log if line.startswith("clicked "))


def report(what, ours, tool, theirs):
    ratio = ours / theirs
    verdict = "OK" if ratio <= LIMIT else "OVER"
    print("click: %s: ours %.3f s, %s %.3f s, ratio %.2f (at most 0.33) %s" % (what, ours, tool, theirs, ratio, verdict))


# One of each first, unmeasured: caches warm, and both must press the same element.
_, label = click_by_orvanes()
_, _, role, name = click_by_pyatspi()
if name != label:
    sys.exit("orvanes element %d is %r, the pyatspi walk's is %r" % (index, label, name))
print("click: element %d of %d is %s %r" % (index, len(observe()["elements"]), role, name))

ours, theirs, inside = [], [], []
for _ in range(runs):
    ours.append(click_by_orvanes()[0])
    elapsed, within, _, _ = click_by_pyatspi()
    theirs.append(elapsed)
    inside.append(within)

# Every press must have reached the app (its log line), bounded wait.
want = 2 * runs + 2
for _ in range(100):
    if clicks_logged() >= want:
        break
    time.sleep(0.05)
if clicks_logged() < want:
    sys.exit("the app logged %d clicks of %d" % (clicks_logged(), want))

a, b, c = statistics.median(ours), statistics.median(theirs), statistics.median(inside)
print("click: %d runs each; orvanes %s; pyatspi %s (from its import on: median %.3f s)"
      % (runs, " ".join("%.3f" % t for t in ours), " ".join("%.3f" % t for t in theirs), c))
report("element %d of the test app, whole process" % index, a, "pyatspi", b)
report("element %d of the test app, against the script from its import on" % index, a, "pyatspi", c)

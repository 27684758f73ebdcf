#!/usr/bin/env python3
"""One app window observed RUNS times each way, alternating: orvanes "observe"
(the whole process) and bench/observe/pyatspi_observe.py (the same work with
pyatspi, its own time: interpreter start and import left out). Then one of
each with the accessibility bus watched, to count the D-Bus calls each makes.
Prints the context line and the ratio line in bench/README.md's form.
pyatspi's calls on an app's direct connection (GTK 3 offers one) pass the
bus by, so the bus shows only part of them.

    observe_runs.py ORVANES APP_NAME PID RUNS LIMIT WHAT
"""
import json
import os
import statistics
import subprocess
import sys
import time

orvanes, app, pid, runs, limit, what = (sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]),
                                        float(sys.argv[5]), sys.argv[6])
here = os.path.dirname(os.path.abspath(__file__))
script = os.path.join(here, "pyatspi_observe.py")
request = json.dumps({"operation": "observe", "app": app}).encode()


def observe():
    started = time.perf_counter()
    out = subprocess.run([orvanes], input=request, capture_output=True, check=False).stdout
    elapsed = time.perf_counter() - started
    answer = json.loads(out)
    if not answer.get("success"):
        sys.exit("observe %s failed: %s" % (app, out[:300].decode(errors="replace")))
    result = answer.get("result", answer)
    if result["app"]["pid"] != pid:
        sys.exit("observed pid %s, not %d" % (result["app"]["pid"], pid))
    return elapsed, [e.get("label", "") for e in result["elements"]]


def walk():
    done = subprocess.run([sys.executable, script, str(pid)], capture_output=True, check=False)
    if done.returncode != 0:
        sys.exit("pyatspi walk failed: %s" % done.stderr.decode(errors="replace")[-400:])
    first, names = done.stdout.decode().split("\n", 1)
    seconds, found, visited = first.split()
    return float(seconds), int(found), int(visited), json.loads(names)


def same_elements(ours, theirs):
    """Why the two did not read the same elements, or None when they did: as
    many, and each named alike where both tell a name (orvanes clips long
    labels, and tells none for a toolkit's stand-in name such as
    "GtkTextView")."""
    if len(ours) != len(theirs):
        return "orvanes read %d elements, pyatspi %d" % (len(ours), len(theirs))
    for index, (label, name) in enumerate(zip(ours, theirs)):
        if not label or not name:
            continue
        k = min(20, len(name))
        if label[:k] != name[:k]:
            return "element %d is %r for orvanes, %r for pyatspi" % (index, label[:40], name[:40])
    return None


def bus_address():
    out = subprocess.run(["gdbus", "call", "--session", "-d", "org.a11y.Bus", "-o", "/org/a11y/bus",
                          "-m", "org.a11y.Bus.GetAddress"], capture_output=True, check=True).stdout.decode()
    return out.strip().strip("(),").strip("'")


def mark(address):
    subprocess.run(["gdbus", "call", "--address", address, "-d", "org.freedesktop.DBus", "-o",
                    "/org/freedesktop/DBus", "-m", "org.freedesktop.DBus.GetId"],
                   capture_output=True, check=True)


def calls_of(command, stdin=None):
    """The method calls on the accessibility bus while the command ran."""
    address = bus_address()
    monitor = subprocess.Popen(["dbus-monitor", "--address", address, "--profile", "type='method_call'"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    lines = []
    try:
        # Bounded wait until the monitor sees a first marker.
        deadline = time.monotonic() + 10
        mark(address)
        seen = False
        while not seen:
            if time.monotonic() > deadline:
                sys.exit("the bus monitor saw no marker")
            line = monitor.stdout.readline().decode(errors="replace")
            seen = line.startswith("mc") and line.rstrip("\n").endswith("GetId")
        subprocess.run(command, input=stdin, capture_output=True, check=False)
        mark(address)
        while True:
            if time.monotonic() > deadline + 30:
                sys.exit("the bus monitor saw no end marker")
            line = monitor.stdout.readline().decode(errors="replace")
            if line.startswith("mc") and line.rstrip("\n").endswith("GetId"):
                break
            if line.startswith("mc"):
                lines.append(line.split("\t"))
    finally:
        monitor.terminate()
        monitor.wait()
    # The end marker's own hello is not the command's.
    if lines and lines[-1][-1].strip() == "Hello":
        lines.pop()
    return len(lines)


observe()
walk()
ours, theirs = [], []
elements = found = visited = 0
for _ in range(runs):
    elapsed, labels = observe()
    ours.append(elapsed)
    seconds, found, visited, names = walk()
    theirs.append(seconds)
    elements = len(labels)
    why = same_elements(labels, names)
    if why:
        print("observe: %s: FAILED (not the same work: %s)" % (what, why))
        sys.exit(0)
# orvanes counts its own calls, those on an app's direct connection included
# (which the bus never sees); the bus is watched for pyatspi's.
count_file = os.path.join(os.environ.get("BENCH_TMP", "/tmp"), "ax-calls")
if os.path.exists(count_file):
    os.remove(count_file)
subprocess.run([orvanes], input=request, capture_output=True, check=False,
               env=dict(os.environ, VELMIRO_AX_CALLS_FILE=count_file))
with open(count_file, encoding="utf-8") as counted:
    our_calls = sum(int(line) for line in counted if line.strip())
our_bus_calls = calls_of([orvanes], request)
their_calls = calls_of([sys.executable, script, str(pid)])
a, b = statistics.median(ours), statistics.median(theirs)
print("observe: %s: %d elements (pyatspi %d of %d nodes); D-Bus calls ours %d (%d on the bus), "
      "pyatspi %d on the bus" % (what, elements, found, visited, our_calls, our_bus_calls, their_calls))
ratio = a / b
print("observe: %s: ours %.3f s, pyatspi %.3f s, ratio %.2f (at most %g) %s"
      % (what, a, b, ratio, limit, "OK" if ratio <= limit else "OVER"))

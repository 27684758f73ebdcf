#!/usr/bin/env python3
"""Types 200 characters RUNS times each way, alternating: orvanes "type" after a
fresh observation of the app's window (the observation is not timed; the type
request is, the typing's own pauses included, each once the focus watch of
the request before has ended), and `xdotool type --delay 0` into the same
window, focused first (untimed) as xdotool needs: events sent to a window
that is not focused are ignored by GTK apps. After every run of either, the
app's text is read back through its accessibility tree (its editable texts,
and its labels: the test app reports there what its entry holds): the 200
characters must have arrived, once, or the line says FAILED; then each
editable text is given back what it held, and the person's window takes the
focus back.

With TYPED_INTO set, the app is one off the accessibility bus (an xterm
running `cat`) and what arrived is what that file holds: it must end in the
200 characters, once; then it is emptied.

Prints the medians and their ratio in bench/README.md's form, under the
benchmark's name (the environment's BENCH_NAME, "type" unless set). With
BENCH_LESS_PAUSES=1 orvanes' fixed pauses are taken off its figure first, as
each request really took them: the 0.1 s after the operation (the main loop's
timer wait before the answer, a poll that times out) and by events the 0.01 s
after each chunk of at most 20 characters and 0.02 s after each key (its sleeps
of those lengths), read from the log of its waits that
$BUILD_DIR/bin/velmiro-bench-pause-log.so, preloaded, writes. Its waits for
replies, and its own read-back pauses, stay in its figure: what is left is the
part that is ours to make fast.

    type_runs.py ORVANES APP_NAME PID WINDOW METHOD RUNS LIMIT WHAT [PERSON_WINDOW]
"""
import fcntl
import os
import statistics
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from orvanes_timed import timed_request  # noqa: E402

orvanes, app, pid, window, method, runs, limit, what = sys.argv[1:9]
person = sys.argv[9] if len(sys.argv) > 9 else ""
pid, runs, limit = int(pid), int(runs), float(limit)
NAME = os.environ.get("BENCH_NAME", "type")
LESS_PAUSES = os.environ.get("BENCH_LESS_PAUSES") == "1"
# 200 characters of one keyboard level and the next: letters, digits, spaces
# and capitals, none a line break.
TEXT = ("Velmiro types 200 characters with Capitals and 0123456789 digits. " * 4)[:200]
assert len(TEXT) == 200
# The fixed pauses as the wait log shows them (microseconds asked): a sleep of
# a chunk's or a key's pause, and a poll of the main loop's timer of at most
# the pause after the operation (a wait for a reply asks a second or more).
CHUNK_PAUSE_US, KEY_PAUSE_US, FINAL_PAUSE_US = 10000, 20000, 100000
PAUSE_LOG_LIBRARY = os.path.join(os.path.dirname(os.path.abspath(orvanes)), "velmiro-bench-pause-log.so")
PAUSE_LOG = os.path.join(os.environ.get("BENCH_TMP", "/tmp"), "type-pauses.log")
if LESS_PAUSES and not os.path.exists(PAUSE_LOG_LIBRARY):
    sys.exit("no %s: build first" % PAUSE_LOG_LIBRARY)


def pauses_taken():
    """The seconds of fixed pauses that the last logged request took, and how
    many of each kind: (seconds, chunk and key sleeps, timer waits)."""
    taken, sleeps, timers = 0, 0, 0
    with open(PAUSE_LOG) as log:
        for line in log:
            kind, asked, took, result = line.split()
            asked, took = int(asked), int(took)
            if kind == "usleep" and asked in (CHUNK_PAUSE_US, KEY_PAUSE_US):
                taken += took
                sleeps += 1
            elif kind == "poll" and 0 < asked <= FINAL_PAUSE_US and result == "0":
                taken += took
                timers += 1
    return taken / 1e6, sleeps, timers


def fail(why):
    print("%s: %s: FAILED (%s)" % (NAME, what, why))
    sys.exit(0)


def text_elements():
    """The app's editable text elements, and its labels (the test app reports
    what its entry holds in one: GTK 4 entries tell no text of their own)
    (bounded wait for the app on the accessibility bus)."""
    for _ in range(100):
        found = next((a for a in pyatspi.Registry.getDesktop(0) if a is not None and a.get_process_id() == pid), None)
        if found is not None:
            break
        time.sleep(0.1)
    else:
        sys.exit("no app of pid %d on the accessibility bus" % pid)
    editable, labels = [], []

    def visit(node, level):
        if level > 60:
            return
        if node.getRole() == pyatspi.ROLE_LABEL:
            labels.append(node)
        try:
            if node.getState().contains(pyatspi.STATE_EDITABLE):
                node.queryEditableText()
                editable.append(node)
                return
        except NotImplementedError:
            pass
        for child in node:
            if child is not None:
                visit(child, level + 1)

    visit(found, 0)
    if not editable:
        sys.exit("the app shows no editable text")
    return editable, labels


TYPED_INTO = os.environ.get("TYPED_INTO")
EDITABLE, LABELS = text_elements() if not TYPED_INTO else ([], [])
# What each editable text held at first, given back after every run.
ORIGINAL = [t.queryText().getText(0, -1) for t in EDITABLE]


def texts_now():
    if TYPED_INTO:
        with open(TYPED_INTO, encoding="utf-8", errors="replace") as typed:
            return [typed.read()]
    return [t.queryText().getText(0, -1) for t in EDITABLE] + [label.name or "" for label in LABELS]


def arrived(who):
    """Bounded wait for the text to have arrived whole, once (no element holds
    it twice); then gives every editable text back what it held."""
    seen = []
    for _ in range(200):
        seen = texts_now()
        counts = [text.count(TEXT) for text in seen]
        if max(counts) == 1:
            break
        time.sleep(0.01)
    else:
        best = max(seen, key=lambda text: len(os.path.commonprefix([text[text.find(TEXT[:8]):], TEXT])))
        got = best[best.find(TEXT[:8]):] if TEXT[:8] in best else ""
        fail("%s: %d of %d characters arrived%s" % (who, len(os.path.commonprefix([got, TEXT])), len(TEXT),
                                                    " (twice)" if max(t.count(TEXT) for t in seen) > 1 else ""))
    for t, text in zip(EDITABLE, ORIGINAL):
        t.queryEditableText().setTextContents(text)
    if TYPED_INTO:
        # The app appends to it: emptied, it holds only what comes next.
        open(TYPED_INTO, "w").close()
    for _ in range(200):
        if not any(TEXT in text for text in texts_now()):
            return
        time.sleep(0.01)
    sys.exit("the app's text could not be given back")


def give_back_focus():
    if person:
        subprocess.run(["xdotool", "windowactivate", "--sync", person], check=False,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def hands_off():
    """Bounded wait until the last key on the display (xdotool's, in the run
    before) is more than a second old: orvanes holds typed keys back while the
    person typed within the last second, as it would for the person's next
    request once their hands left the keyboard. The idle time is the
    screen saver extension's."""
    import ctypes

    class Info(ctypes.Structure):
        _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                    ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong), ("eventMask", ctypes.c_ulong)]

    x11 = ctypes.CDLL("libX11.so.6")
    xss = ctypes.CDLL("libXss.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xss.XScreenSaverAllocInfo.restype = ctypes.POINTER(Info)
    xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Info)]
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("no X display")
    info = xss.XScreenSaverAllocInfo()
    try:
        for _ in range(300):
            if not xss.XScreenSaverQueryInfo(display, x11.XDefaultRootWindow(display), info):
                sys.exit("the X server tells no idle time")
            if info.contents.idle > 1100:
                return
            time.sleep(0.01)
        sys.exit("the display never stayed idle for a second")
    finally:
        x11.XFree(info)
        x11.XCloseDisplay(display)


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
    if TYPED_INTO:
        hands_off()
    environment = None
    if LESS_PAUSES:
        if os.path.exists(PAUSE_LOG):
            os.remove(PAUSE_LOG)
        environment = dict(os.environ, LD_PRELOAD=PAUSE_LOG_LIBRARY, VELMIRO_PAUSE_LOG=PAUSE_LOG)
    elapsed, result = timed_request(orvanes, {"operation": "type", "text": TEXT, "expected": expected}, environment)
    if result.get("method") != method:
        sys.exit("orvanes typed by %s, not %s" % (result.get("method"), method))
    arrived("orvanes")
    watch_ended()
    give_back_focus()
    if LESS_PAUSES:
        taken, sleeps, timers = pauses_taken()
        # By events 200 characters go in 10 chunks; every request ends on the
        # timer wait. Another count means the log is not what it is read as.
        if timers < 1 or (method == "event" and sleeps != -(-len(TEXT) // 20)) or (method != "event" and sleeps):
            fail("the wait log shows %d pause sleeps and %d timer waits" % (sleeps, timers))
        PAUSES_TAKEN.append(taken)
    return elapsed


def type_by_xdotool():
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = time.perf_counter()
    subprocess.run(["xdotool", "type", "--delay", "0", TEXT], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.perf_counter() - started
    arrived("xdotool")
    give_back_focus()
    return elapsed


PAUSES_TAKEN = []
type_by_orvanes()
type_by_xdotool()
PAUSES_TAKEN.clear()
ours, theirs = [], []
for _ in range(runs):
    ours.append(type_by_orvanes())
    theirs.append(type_by_xdotool())
whole = ours
if LESS_PAUSES:
    # Each run less the pauses it took itself.
    ours = [t - p for t, p in zip(ours, PAUSES_TAKEN)]
a, b = statistics.median(ours), statistics.median(theirs)
print("%s: %s: %d runs each, all 200 characters arrived every time; orvanes %s; xdotool %s; load %s"
      % (NAME, what, runs, " ".join("%.3f" % t for t in whole), " ".join("%.3f" % t for t in theirs),
         open("/proc/loadavg").read().split()[0]))
if LESS_PAUSES:
    print("%s: %s: fixed pauses taken %s" % (NAME, what, " ".join("%.3f" % p for p in PAUSES_TAKEN)))
    what += ", less the fixed pauses each run took (median %.3f s)" % statistics.median(PAUSES_TAKEN)
ratio = a / b
print("%s: %s: ours %.3f s, xdotool %.3f s, ratio %.2f (at most %g) %s"
      % (NAME, what, a, b, ratio, limit, "OK" if ratio <= limit else "OVER"))

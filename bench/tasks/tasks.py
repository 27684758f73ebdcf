#!/usr/bin/env python3
"""Eight agent tasks on Debian's own apps, done with orvanes requests only (one
JSON in, one JSON out per run, as an agent sends them), each app behind the
person's window, which keeps the focus. Prints one row per task: app, task,
done, calls, median milliseconds per call; and whether the person's pointer and
active window were the same after it.

    tasks.py ORVANES SCRATCH_FOLDER

Each task is a generator: it starts its app and waits until it is ready
(setup), yields, then makes its calls and checks their outcome, raising
Stopped with the answer or the check that stopped it. Starting the apps, waiting until they show what a task needs, and bringing the
person's window to the front are setup: they are not counted, and they use no
orvanes call that is counted. Every call a task makes is counted and timed
(the whole process, as a caller sees it), the observations that read its
outcome included. Files are checked on disk.
"""
import json
import os
import statistics
import subprocess
import sys
import time
import traceback

ORVANES = sys.argv[1]
SCRATCH = sys.argv[2]
POINTER_TITLE = "Quorvel orvane pointer"


class Stopped(Exception):
    """A task that could not go on: the answer (or check) that stopped it."""


def wait_until(check, seconds=10.0, every=0.05):
    """Polls `check` until it gives a true value or `seconds` have passed; the
    last value either way."""
    end = time.monotonic() + seconds
    while True:
        value = check()
        if value or time.monotonic() >= end:
            return value
        time.sleep(every)


def run_orvanes(fields):
    try:
        out = subprocess.run([ORVANES], input=json.dumps(fields).encode(), capture_output=True, timeout=60).stdout
    except subprocess.TimeoutExpired:
        return {"success": False, "error": "no answer within 60 s"}
    try:
        return json.loads(out)
    except ValueError:
        return {"success": False, "error": "not JSON: %r" % out[:300]}


def xdotool(*args):
    done = subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=10)
    return done.stdout.strip() if done.returncode == 0 else None


def active_window():
    return xdotool("getactivewindow")


def active_pid():
    window = active_window()
    return xdotool("getwindowpid", window) if window else None


def stacking():
    """The window manager's clients, bottom to top."""
    listed = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], capture_output=True, text=True).stdout
    return [int(w.rstrip(","), 16) for w in listed.split() if w.startswith("0x")]


def person_state():
    """The person's pointer position, active window and stacking order."""
    location = xdotool("getmouselocation", "--shell") or ""
    pointer = dict(line.split("=", 1) for line in location.splitlines() if "=" in line)
    return {"pointer": (pointer.get("X"), pointer.get("Y")), "active": active_window(), "stacking": stacking()}


def kept(before, after):
    """What of the person's state is as it was: pointer, active window, and
    the order of the windows there both times (a window the task opened or
    closed aside)."""
    common = set(before["stacking"]) & set(after["stacking"])
    return {"pointer": after["pointer"] == before["pointer"],
            "active": after["active"] == before["active"],
            "stacking": [w for w in before["stacking"] if w in common] == [w for w in after["stacking"] if w in common]}


def short(answer, limit=400):
    """An answer for a message: its image left out, cut at `limit`."""
    result = answer.get("result")
    if isinstance(result, dict) and "image_base64" in result:
        answer = dict(answer, result=dict(result, image_base64="..."))
    text = json.dumps(answer, ensure_ascii=False)
    return text if len(text) <= limit else text[:limit] + "..."


def outline(result):
    """An observation's elements, shortly: role, label and value."""
    parts = []
    for e in result["elements"]:
        part = e["role"]
        if e.get("label"):
            part += " %r" % e["label"]
        if "value" in e:
            part += "=%r" % e["value"]
        parts.append(part)
    text = ", ".join(parts)
    return text if len(text) <= 1500 else text[:1500] + "..."


class Task:
    """One task's counted calls."""

    def __init__(self, app, what):
        self.app = app
        self.what = what
        self.times = []
        self.calls = []
        self.note = ""
        self.done = False
        self.stopped_by = None

    def ask(self, fields, must_succeed=True):
        started = time.perf_counter()
        answer = run_orvanes(fields)
        self.times.append((time.perf_counter() - started) * 1000)
        self.calls.append(fields.get("operation", "?"))
        if must_succeed and not answer.get("success"):
            raise Stopped("%s answered %s" % (fields.get("operation"), short(answer)))
        return answer

    def timed(self, what, seconds_taken):
        self.times.append(seconds_taken * 1000)
        self.calls.append(what)

    def observe(self, app, window_id=None, ready=None, seconds=10.0):
        """Observes the app (its window `window_id`) until `ready` accepts the
        observation, within a bound; each observation is a counted call."""
        fields = {"operation": "observe", "app": app}
        if window_id is not None:
            fields["window_id"] = window_id
        last = None
        end = time.monotonic() + seconds
        while True:
            last = self.ask(fields, must_succeed=False)
            if last.get("success") and (ready is None or ready(last["result"])):
                return Seen(last["result"])
            if time.monotonic() >= end:
                if last.get("success"):
                    raise Stopped("observe %s showed, for %.0f s, only %s" % (app, seconds, outline(last["result"])))
                raise Stopped("observe %s answered %s" % (app, short(last)))
            time.sleep(0.1)


class Seen:
    """An observation and the echo that input requests carry of it."""

    def __init__(self, result):
        self.result = result
        self.expected = {key: result[key] for key in ("window_id", "bounds", "width", "height", "element_identities")}
        self.expected["pid"] = result["app"]["pid"]
        self.expected["mode"] = "app"

    def elements(self, role=None, label=None):
        return [e for e in self.result["elements"]
                if (role is None or e["role"] == role) and (label is None or e.get("label", "") == label)]

    def index(self, role, label=None):
        found = self.elements(role, label)
        if not found:
            raise Stopped("no %s%s among %s" % (role, " %r" % label if label is not None else "",
                                                 [(e["role"], e.get("label", "")) for e in self.result["elements"]][:60]))
        return found[0]["index"]

    def values(self, role):
        return [e.get("value", "") for e in self.elements(role)]


def ready_with(role, label=None):
    return lambda result: any(e["role"] == role and (label is None or e.get("label", "") == label)
                              for e in result["elements"])


def uncounted_observe(desktop, process, app, ready, seconds=30.0):
    """Setup: once the process shows a window (else the observation would
    launch another copy), its window answers an observation that `ready`
    accepts."""
    if not desktop.window_of(process.pid):
        raise Stopped("setup: %s showed no window" % app)

    def listed():
        entries = run_orvanes({"operation": "apps"}).get("result", {}).get("apps", [])
        return any(app.lower() in (e["bundle_id"].lower(), e["name"].lower()) for e in entries)
    if not wait_until(listed, seconds, 0.1):
        raise Stopped("setup: \"apps\" never listed %s" % app)
    fields = {"operation": "observe", "app": app}
    answers = []

    def answered():
        answers.append(run_orvanes(fields))
        answer = answers[-1]
        return answer.get("success") and answer["result"]["app"]["pid"] == process.pid and ready(answer["result"])
    if not wait_until(answered, seconds, 0.2):
        last = answers[-1]
        raise Stopped("setup: %s (pid %d) never showed what the task needs: %s"
                      % (app, process.pid, outline(last["result"]) if last.get("success") else short(last)))
    return Seen(answers[-1]["result"])


def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return None


def file_becomes(task, path, wanted, seconds=5.0):
    """Until the file holds one of `wanted`; raises with what it holds."""
    if wait_until(lambda: read(path) in wanted, seconds):
        task.note = "%s holds %r" % (os.path.basename(path), read(path))
        return
    raise Stopped("%s holds %r, not %r" % (path, read(path), wanted[0]))


class Desktop:
    """The apps this run started, the person's window and a private profile
    for every app."""

    def __init__(self):
        self.processes = []
        self.profile = dict(os.environ)
        for name in ("XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
            place = os.path.join(SCRATCH, "profile", name)
            os.makedirs(place, exist_ok=True)
            self.profile[name] = place
        # No setting of an earlier run (or of the user's) comes back.
        self.profile["GSETTINGS_BACKEND"] = "memory"
        self.person = None
        self.person_window = None

    def start(self, argv, env=None):
        environment = dict(self.profile)
        environment.update(env or {})
        process = subprocess.Popen(argv, env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        self.processes.append(process)
        return process

    def stop(self, process):
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()

    def stop_all(self):
        for process in reversed(self.processes):
            self.stop(process)

    def window_of(self, pid, seconds=20.0):
        """The process's first window that the window manager lists as a
        client (an app is found by name only then)."""
        def find():
            found = xdotool("search", "--onlyvisible", "--pid", str(pid), ".")
            listed = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], capture_output=True, text=True).stdout
            clients = {int(w, 16) for w in listed.replace(",", " ").split() if w.startswith("0x")}
            return next((w for w in (found or "").split() if int(w) in clients), None)
        return wait_until(find, seconds, 0.1)

    def start_person(self):
        # A class and instance of its own: "xterm" names the task's xterm only.
        self.person = self.start(["xterm", "-name", "velmiro-person", "-class", "VelmiroPerson", "-title", "person",
                                  "-geometry", "100x30+700+300", "-e", "sh", "-c", "sleep 3600"])
        self.person_window = self.window_of(self.person.pid)
        if not self.person_window:
            raise SystemExit("tasks: the person's window never showed")
        self.person_in_front()
        # The person's pointer rests on their window; it is never moved again.
        xdotool("mousemove", "--sync", "900", "450")

    def person_in_front(self):
        """Setup: the person's window is the active one (a window manager
        request, no input)."""
        xdotool("windowactivate", "--sync", self.person_window)
        if not wait_until(lambda: active_window() == self.person_window, 5.0):
            raise Stopped("setup: the person's window did not come to the front")


def settle_person(before):
    """The person's state once any focus given back has come back (a bounded
    wait: the give-back watch looks for 0.5 s)."""
    wait_until(lambda: all(kept(before, person_state()).values()), 2.0)
    return person_state()


def mousepad(desktop, task):
    path = os.path.join(SCRATCH, "mousepad.txt")
    open(path, "w").close()
    app = desktop.start(["mousepad", "--disable-server", path])
    uncounted_observe(desktop, app, "org.xfce.mousepad", ready_with("TextArea"))
    desktop.person_in_front()
    yield
    seen = task.observe("org.xfce.mousepad", ready=ready_with("TextArea"))
    if seen.result["app"]["pid"] != app.pid:
        raise Stopped("observed pid %s, not Mousepad's %d" % (seen.result["app"]["pid"], app.pid))
    lines = "first line\nsecond line"
    task.ask({"operation": "type", "text": lines, "expected": seen.expected})
    task.ask({"operation": "press_key", "keys": ["CTRL", "S"], "expected": seen.expected})
    file_becomes(task, path, [lines, lines + "\n"])
    task.ask({"operation": "menu", "path": ["Edit", "Select All"], "expected": seen.expected,
              "allow_activation": True})
    task.ask({"operation": "type", "text": "replaced", "expected": seen.expected})
    task.ask({"operation": "menu", "path": ["File", "Save"], "expected": seen.expected})
    file_becomes(task, path, ["replaced", "replaced\n"])


def text_editor(desktop, task):
    target = os.path.join(SCRATCH, "editor-saved.txt")
    app = desktop.start(["gnome-text-editor", "--standalone"])
    uncounted_observe(desktop, app, "org.gnome.TextEditor", ready_with("TextArea"))
    desktop.person_in_front()
    yield
    main = task.observe("org.gnome.TextEditor", ready=ready_with("TextArea"))
    text = "Velmiro saved\nthis"
    task.ask({"operation": "type", "text": text, "expected": main.expected, "allow_activation": True})
    task.ask({"operation": "press_key", "keys": ["CTRL", "SHIFT", "S"], "expected": main.expected,
              "allow_activation": True})

    def dialog_window():
        for entry in task.ask({"operation": "apps"})["result"]["apps"]:
            if entry["bundle_id"] == "org.gnome.TextEditor":
                for window in entry["windows"]:
                    if window.get("title") == "Save As":
                        return window["window_id"]
        return None
    window = wait_until(dialog_window, 10.0, 0.2)
    if not window:
        raise Stopped("no Save As window after CTRL+SHIFT+S")
    dialog = task.observe("org.gnome.TextEditor", window_id=window,
                          ready=lambda r: ready_with("TextField", "Name:")(r) and ready_with("Button", "Save")(r))
    task.ask({"operation": "set_text", "element": dialog.index("TextField", "Name:"), "text": target,
              "expected": dialog.expected})
    task.ask({"operation": "click", "element": dialog.index("Button", "Save"), "expected": dialog.expected})
    # The editor ends the file with a line break of its own.
    file_becomes(task, target, [text + "\n", text])


def featherpad(desktop, task):
    path = os.path.join(SCRATCH, "featherpad.txt")
    open(path, "w").close()
    app = desktop.start(["featherpad", "--standalone", path])
    uncounted_observe(desktop, app, "FeatherPad", ready_with("TextArea"))
    desktop.person_in_front()
    yield
    seen = task.observe("FeatherPad", ready=ready_with("TextArea"))
    text = "typed by orvanes"
    task.ask({"operation": "type", "text": text, "expected": seen.expected})
    task.ask({"operation": "press_key", "keys": ["CTRL", "S"], "expected": seen.expected, "allow_activation": True})
    file_becomes(task, path, [text, text + "\n"])


def gtk3_factory(desktop, task):
    # The person's own app this time: in front, with its one window.
    app = desktop.start(["gtk3-widget-factory"])
    if not wait_until(lambda: active_pid() == str(app.pid), 20.0):
        raise Stopped("setup: gtk3-widget-factory did not come to the front")
    uncounted_observe(desktop, app, "gtk3-widget-factory", ready_with("TextField"))
    yield
    seen = task.observe("gtk3-widget-factory", ready=ready_with("TextField"))
    if "hi" in seen.values("TextField"):
        raise Stopped("a field shows \"hi\" before anything was typed: %s" % outline(seen.result))
    field = next((e["index"] for e in seen.elements("TextField") if "value" not in e), None)
    if field is None:
        raise Stopped("no empty TextField among %s" % seen.elements("TextField"))
    task.ask({"operation": "click", "element": field, "expected": seen.expected})
    task.ask({"operation": "type", "text": "hi", "expected": seen.expected})
    task.observe("gtk3-widget-factory", ready=lambda r: "hi" in Seen(r).values("TextField"), seconds=5.0)


def gtk4_factory(desktop, task):
    # Cairo draws the factory's spinners for less than GL on a software
    # renderer takes.
    app = desktop.start(["gtk4-widget-factory"], {"GSK_RENDERER": "cairo"})
    ready = lambda r: ready_with("TextField")(r) and ready_with("SecureTextField")(r)
    uncounted_observe(desktop, app, "org.gtk.WidgetFactory4", ready)
    desktop.person_in_front()
    yield
    seen = task.observe("org.gtk.WidgetFactory4", ready=ready)
    entry = next((e["index"] for e in seen.elements("TextField") if e.get("value") == "entry"), None)
    if entry is None:
        raise Stopped("no entry holding \"entry\" among %s" % seen.elements("TextField"))
    task.ask({"operation": "set_text", "element": entry, "text": "hello", "expected": seen.expected})
    task.ask({"operation": "type", "text": " there", "expected": seen.expected})
    # At the entry's caret, which setting its text left at its start (values
    # are read trimmed).
    typed = task.observe("org.gtk.WidgetFactory4",
                         ready=lambda r: {"hello there", "therehello"} & set(Seen(r).values("TextField")),
                         seconds=5.0)
    before = typed.values("TextField")
    for keys in (["SHIFT", "H"], ["I"]):
        task.ask({"operation": "press_key", "keys": keys, "expected": seen.expected, "allow_activation": True})
    # The keys land in the entry that holds GTK's focus in the window.
    task.observe("org.gtk.WidgetFactory4",
                 ready=lambda r: any(a != b and "Hi" in a for a, b in zip(Seen(r).values("TextField"), before)),
                 seconds=5.0)


def xterm(desktop, task):
    path = os.path.join(SCRATCH, "xterm.txt")
    # Default resources: allowSendEvents is false.
    app = desktop.start(["xterm", "-title", "task xterm", "-e", "sh"])
    uncounted_observe(desktop, app, "xterm", lambda r: r["app"]["pid"] == app.pid)
    desktop.person_in_front()
    yield
    seen = task.observe("xterm")
    if seen.result["app"]["pid"] != app.pid:
        raise Stopped("observed pid %s, not the xterm's %d" % (seen.result["app"]["pid"], app.pid))
    task.ask({"operation": "type", "text": "echo typed by orvanes > '%s'" % path, "expected": seen.expected,
              "allow_activation": True})
    task.ask({"operation": "press_key", "keys": ["RETURN"], "expected": seen.expected, "allow_activation": True})
    file_becomes(task, path, ["typed by orvanes\n"])


def calculator(desktop, task):
    app = desktop.start(["gnome-calculator"])
    uncounted_observe(desktop, app, "org.gnome.Calculator", ready_with("Button", "7"))
    desktop.person_in_front()
    yield
    seen = task.observe("org.gnome.Calculator", ready=ready_with("Button", "7"))
    shown = lambda r: any("42" in str(e.get("value", "")) or e.get("label", "") == "42" for e in r["elements"])
    if shown(seen.result):
        raise Stopped("the calculator shows 42 before any button was pressed: %s" % outline(seen.result))
    for label in ("7", "\u00d7", "6", "="):
        task.ask({"operation": "click", "element": seen.index("Button", label), "expected": seen.expected})
    result = task.observe("org.gnome.Calculator", ready=shown, seconds=5.0).result
    task.note = "shows " + ", ".join(repr(e.get("value", e.get("label"))) for e in result["elements"]
                                      if "42" in str(e.get("value", "")) or e.get("label", "") == "42")


def display_and_pointer(desktop, task):
    yield
    shot = task.ask({"operation": "observe"})["result"]
    if not shot.get("image_base64") or not shot.get("displays"):
        raise Stopped("the display screenshot has no image or displays: %s" % short({"result": shot}))
    cursor = subprocess.Popen([ORVANES, "--cursor"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    desktop.processes.append(cursor)

    def placed(x, y):
        window = xdotool("search", "--onlyvisible", "--name", "^%s$" % POINTER_TITLE)
        if not window:
            return False
        geometry = xdotool("getwindowgeometry", "--shell", window.split()[0]) or ""
        at = dict(line.split("=", 1) for line in geometry.splitlines() if "=" in line)
        return at.get("X") == str(x - 26) and at.get("Y") == str(y - 26)

    for x, y in ((400, 300), (1200, 700)):
        sent = time.perf_counter()
        cursor.stdin.write((json.dumps({"op": "move", "x": x, "y": y, "label": "bench"}) + "\n").encode())
        cursor.stdin.flush()
        if not wait_until(lambda: placed(x, y), 5.0, 0.01):
            raise Stopped("the agent's pointer is not at (%d, %d) 5 s after its move" % (x, y))
        task.timed("--cursor move", time.perf_counter() - sent)
    # A display screenshot while the agent's pointer shows, in its usual time.
    before = time.perf_counter()
    task.ask({"operation": "observe"})
    if time.perf_counter() - before > 2.0:
        raise Stopped("a display observe with the pointer shown took %.1f s" % (time.perf_counter() - before))
    cursor.stdin.write(b'{"op":"hide"}\n')
    cursor.stdin.close()
    if cursor.wait(5) != 0:
        raise Stopped("the --cursor run ended with status %s" % cursor.returncode)


TASKS = [
    ("Mousepad", "type 2 lines, CTRL+S, menu Select All, replace, File > Save", mousepad),
    ("GNOME Text Editor", "type, Save As to a given path through its dialog", text_editor),
    ("FeatherPad", "type, CTRL+S saves", featherpad),
    ("gtk3-widget-factory", "frontmost: click a field, type into it", gtk3_factory),
    ("gtk4-widget-factory", "text into its entry, keys by press_key", gtk4_factory),
    ("xterm", "type a command that writes a file, RETURN", xterm),
    ("gnome-calculator", "7 x 6 = through its buttons, read 42", calculator),
    ("display and pointer", "display screenshot, --cursor shown and moved", display_and_pointer),
]


def main():
    wanted = [w.lower() for w in sys.argv[3:]]
    desktop = Desktop()
    rows = []
    stops = []
    try:
        desktop.start_person()
        for app, what, steps in TASKS:
            if wanted and not any(w in app.lower() for w in wanted):
                continue
            task = Task(app, what)
            run = steps(desktop, task)
            before = after = None
            try:
                next(run)  # setup, uncounted
                before = person_state()
                next(run, None)
                task.done = True
            except Stopped as stop:
                task.stopped_by = str(stop)
            except Exception as error:  # a fault of this driver: the other tasks still run
                traceback.print_exc()
                task.stopped_by = "the driver failed: %r" % error
            finally:
                run.close()
            if before is not None:
                after = settle_person(before)
            rows.append((task, before, after))
            if task.stopped_by:
                stops.append((app, task.stopped_by))
            print("tasks: %s: %s%s; calls: %s" % (
                app, "done" if task.done else "not done", " (%s)" % task.note if task.note else "", ", ".join(
                    "%s %.0f ms" % (call, ms) for call, ms in zip(task.calls, task.times))), flush=True)
            for process in desktop.processes:
                if process is not desktop.person:
                    desktop.stop(process)
            desktop.processes = [desktop.person]
    finally:
        desktop.stop_all()

    print()
    header = ("app", "task", "done", "calls", "median ms/call", "pointer kept", "active kept", "stacking kept")
    table = [header]
    for task, before, after in rows:
        marks = ["-", "-", "-"]
        if before is not None:
            same = kept(before, after)
            marks = ["yes" if same[k] else "NO %s -> %s" % (before[k], after[k]) for k in ("pointer", "active")]
            marks.append("yes" if same["stacking"] else "NO %s -> %s" % (before["stacking"], after["stacking"]))
        median = "%.0f" % statistics.median(task.times) if task.times else "-"
        table.append((task.app, task.what, "yes" if task.done else "no", str(len(task.times)), median, *marks))
    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    for row in table:
        print("| " + " | ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)) + " |")
    calls = sum(len(t.times) for t, _, _ in rows)
    print("tasks: %d of %d done, %d calls" % (sum(t.done for t, _, _ in rows), len(rows), calls))
    for app, why in stops:
        print("tasks: not done: %s: %s" % (app, why))


if __name__ == "__main__":
    main()

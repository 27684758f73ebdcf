"""Agent tasks on real apps of an X11 desktop, done with orvanes requests
alone: one JSON request in, one JSON answer out per run, as an agent sends
them (observe, act by element index, observe again), with the app behind the
person's window, which keeps the focus. Outcomes are checked from outside the
program: the file on disk, a dialog's exit status and output, the app's tree
read through pyatspi.

A task is a generator `task(desktop, task)`: it starts its app and waits until
the app shows what the task needs (setup, not counted), yields, then makes its
calls through `task.ask` and `task.observe` (each counted and timed) and checks
their outcome, raising Stopped with the answer or the check that stopped it.
tests/app_tasks/run_task.py runs one as a test, bench/tasks runs them all.
"""
import json
import os
import shutil
import subprocess
import tempfile
import time

ORVANES = os.environ.get("ORVANES", "orvanes")


class Stopped(Exception):
    """A task that could not go on: the answer (or check) that stopped it."""


class Missing(Exception):
    """A program the task needs is not installed."""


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


def settle_person(before):
    """The person's state once any focus given back has come back (a bounded
    wait: the give-back watch looks for 0.5 s)."""
    wait_until(lambda: all(kept(before, person_state()).values()), 2.0)
    return person_state()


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
        part = "%d %s" % (e["index"], e["role"])
        if e.get("label"):
            part += " %r" % e["label"]
        if "value" in e:
            part += "=%r" % e["value"]
        parts.append(part)
    text = ", ".join(parts)
    return text if len(text) <= 2500 else text[:2500] + "..."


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

    def window_titled(self, bundle_id, title, seconds=10.0):
        """The id of the app's window of this title, as "apps" lists it (each
        listing a counted call)."""
        def find():
            for entry in self.ask({"operation": "apps"})["result"]["apps"]:
                if entry["bundle_id"] == bundle_id:
                    for window in entry["windows"]:
                        if title(window.get("title", "")) if callable(title) else window.get("title") == title:
                            return window["window_id"]
            return None
        found = wait_until(find, seconds, 0.2)
        if not found:
            raise Stopped("no window %s of %s within %.0f s" % (title if not callable(title) else "as wanted",
                                                               bundle_id, seconds))
        return found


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
                                                 outline(self.result)))
        return found[0]["index"]

    def values(self, role):
        return [e.get("value", "") for e in self.elements(role)]


def ready_with(role, label=None):
    return lambda result: any(e["role"] == role and (label is None or e.get("label", "") == label)
                              for e in result["elements"])


def session_pids(process):
    """The processes of the session the app was started in: itself and what it
    started (LibreOffice's launcher starts the app's own process)."""
    found = set()
    for name in os.listdir("/proc"):
        if name.isdigit():
            stat = read("/proc/%s/stat" % name) or ""
            fields = stat.rsplit(")", 1)[-1].split()
            if len(fields) > 4 and fields[3] == str(process.pid):
                found.add(int(name))
    return found | {process.pid}


def uncounted_observe(desktop, process, app, ready, seconds=40.0):
    """Setup: once the app shows a window (else the observation would launch
    another copy), its window answers an observation that `ready` accepts.
    The app is the process started or one it started."""
    if not wait_until(lambda: any(desktop.window_of(pid, 0) for pid in session_pids(process)), seconds, 0.2):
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
        return (answer.get("success") and answer["result"]["app"]["pid"] in session_pids(process)
                and ready(answer["result"]))
    if not wait_until(answered, seconds, 0.2):
        last = answers[-1]
        raise Stopped("setup: %s (pid %d) never showed what the task needs: %s"
                      % (app, process.pid, outline(last["result"]) if last.get("success") else short(last)))
    return Seen(answers[-1]["result"])


def fill_dialog(task, app, title, field, text, button):
    """The app's dialog of this title (or the one whose title `title` accepts),
    once it shows the text field labelled `field` (None: any) and the button:
    `text` set in the field, then the button pressed."""
    window = task.window_titled(app, title)
    dialog = task.observe(app, window_id=window,
                          ready=lambda r: ready_with("TextField", field)(r) and ready_with("Button", button)(r))
    task.ask({"operation": "set_text", "element": dialog.index("TextField", field), "text": text,
              "expected": dialog.expected})
    task.ask({"operation": "click", "element": dialog.index("Button", button), "expected": dialog.expected})


def read(path, mode="r"):
    try:
        with open(path, mode, **({} if "b" in mode else {"encoding": "utf-8"})) as f:
            return f.read()
    except (OSError, UnicodeDecodeError):
        return None


def file_becomes(task, path, wanted, seconds=10.0):
    """Until the file holds one of `wanted`; raises with what it holds."""
    if wait_until(lambda: read(path) in wanted, seconds):
        task.note = "%s holds %r" % (os.path.basename(path), read(path))
        return
    raise Stopped("%s holds %r, not %r" % (path, read(path), wanted[0]))


def needs(*programs):
    missing = [p for p in programs if not shutil.which(p)]
    if missing:
        raise Missing(" ".join(missing))


class Desktop:
    """The apps a run started, the person's window, and a throwaway home and
    XDG folders for every app, so that no setting, session or document of an
    earlier run (or of the machine's user) comes back."""

    def __init__(self, scratch=None):
        self.scratch = scratch or tempfile.mkdtemp(prefix="velmiro-tasks-")
        self.processes = []
        self.profile = dict(os.environ)
        for name, folder in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_DATA_HOME", "data"),
                             ("XDG_STATE_HOME", "state"), ("XDG_CACHE_HOME", "cache")):
            place = os.path.join(self.scratch, "profile", folder)
            os.makedirs(place, exist_ok=True)
            self.profile[name] = place
        self.profile["GSETTINGS_BACKEND"] = "memory"
        self.person = None
        self.person_window = None

    def path(self, *parts):
        return os.path.join(self.scratch, *parts)

    def start(self, argv, env=None, output=False):
        """Starts an app in the throwaway profile; with `output`, its standard
        output is kept for `process.communicate`."""
        environment = dict(self.profile)
        environment.update(env or {})
        process = subprocess.Popen(argv, env=environment, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE if output else subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True, cwd=self.scratch)
        self.processes.append(process)
        return process

    def start_behind(self, argv, app, ready, env=None, output=False, seconds=40.0):
        """Setup: starts an app (see `start`), waits until its window answers an
        observation that `ready` accepts (`uncounted_observe`), then brings
        the person's window to the front."""
        process = self.start(argv, env, output)
        uncounted_observe(self, process, app, ready, seconds)
        self.person_in_front()
        return process

    def stop(self, process):
        if process.poll() is None:
            # The app's session: helpers it started go with it (LibreOffice's
            # soffice.bin, KDE's kioslaves).
            try:
                os.killpg(process.pid, 15)
            except OSError:
                process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, 9)
                process.wait()
        else:
            try:
                os.killpg(process.pid, 9)
            except OSError:
                pass

    def stop_all(self):
        for process in reversed(self.processes):
            self.stop(process)
        self.processes = []

    def stop_apps(self):
        """Every app but the person's window."""
        for process in reversed(self.processes):
            if process is not self.person:
                self.stop(process)
        self.processes = [p for p in self.processes if p is self.person]

    def window_of(self, pid, seconds=20.0):
        """The process's first window that the window manager lists as a
        client (an app is found by name only then)."""
        def find():
            found = xdotool("search", "--onlyvisible", "--pid", str(pid), ".")
            listed = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST"], capture_output=True, text=True).stdout
            clients = {int(w, 16) for w in listed.replace(",", " ").split() if w.startswith("0x")}
            # (xdotool may list windows of other processes as well.)
            return next((w for w in (found or "").split()
                         if int(w) in clients and xdotool("getwindowpid", w) == str(pid)), None)
        return wait_until(find, seconds, 0.1)

    def start_person(self):
        # A class and instance of its own: "xterm" names a task's xterm only.
        self.person = self.start(["xterm", "-name", "velmiro-person", "-class", "VelmiroPerson", "-title", "person",
                                  "-geometry", "100x30+700+300", "-e", "sh", "-c", "sleep 3600"])
        self.person_window = self.window_of(self.person.pid)
        if not self.person_window:
            raise SystemExit("tasks: the person's window never showed")
        self.person_in_front()
        # The person's pointer rests on their window; it is never moved again.
        # (--sync would wait for a motion forever where it is there already).
        xdotool("mousemove", "900", "450")
        if not wait_until(lambda: person_state()["pointer"] == ("900", "450"), 5.0):
            raise SystemExit("tasks: the person's pointer did not come to their window")

    def person_in_front(self):
        """Setup: the person's window is the active one (a window manager
        request, no input)."""
        xdotool("windowactivate", "--sync", self.person_window)
        if not wait_until(lambda: active_window() == self.person_window, 5.0):
            raise Stopped("setup: the person's window did not come to the front")


def run(desktop, app, what, steps):
    """Runs one task on the desktop: its setup, then its counted steps; the
    person's state before the steps and once they are over. Leaves the task's
    apps running (the caller stops them)."""
    task = Task(app, what)
    body = steps(desktop, task)
    before = after = None
    try:
        next(body)  # setup, uncounted
        before = person_state()
        next(body, None)
        task.done = True
    except Stopped as stop:
        task.stopped_by = str(stop)
    finally:
        body.close()
    if before is not None:
        after = settle_person(before)
    return task, before, after


def atspi_tree(pid):
    """The app's accessibility tree as pyatspi reads it, from a process of its
    own: [depth, role, name, text] in pre-order ([] when it is not on the
    bus)."""
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_tree.py")
    try:
        done = subprocess.run(["/usr/bin/python3", script, str(pid)], capture_output=True, text=True, timeout=30)
        return json.loads(done.stdout)
    except (subprocess.TimeoutExpired, ValueError):
        return []

#!/usr/bin/env python3
"""Agent tasks on Debian's own apps, done with orvanes requests only (one JSON
in, one JSON out per run, as an agent sends them), each app behind the
person's window, which keeps the focus: the tasks of tests/app_tasks (gedit,
xfce4-terminal, zenity's dialogs, KCalc, KWrite, Gnumeric, LibreOffice Writer,
Thunar), which the tests run one by one, and eight of this benchmark's own.
Prints one row per task: app, task, done, calls, median milliseconds per call
and the task's counted milliseconds; and whether the person's pointer, active
window and stacking order were the same after it.

    tasks.py ORVANES SCRATCH_FOLDER [NAME...]

Starting the apps, waiting until they show what a task needs, and bringing the
person's window to the front are setup: they are not counted, and they use no
orvanes call that is counted. Every call a task makes is counted and timed (the
whole process, as a caller sees it), the observations that read its outcome
included. Outcomes are checked from outside orvanes (tests/app_tasks/agent.py).
"""
import json
import os
import statistics
import subprocess
import sys
import time
import traceback

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "app_tasks"))
import agent  # noqa: E402
import tasks as app_tasks  # noqa: E402
from agent import (Desktop, Missing, Seen, Stopped, active_pid, file_becomes, fill_dialog, needs, outline,  # noqa: E402
                   ready_with, short, uncounted_observe, wait_until, xdotool)

agent.ORVANES = sys.argv[1]
SCRATCH = sys.argv[2]
POINTER_TITLE = "Quorvel orvane pointer"


def mousepad(desktop, task):
    needs("mousepad")
    path = desktop.path("mousepad.txt")
    open(path, "w").close()
    app = desktop.start_behind(["mousepad", "--disable-server", path], "org.xfce.mousepad", ready_with("TextArea"))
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
    needs("gnome-text-editor")
    target = desktop.path("editor-saved.txt")
    desktop.start_behind(["gnome-text-editor", "--standalone"], "org.gnome.TextEditor", ready_with("TextArea"))
    yield
    main = task.observe("org.gnome.TextEditor", ready=ready_with("TextArea"))
    text = "Velmiro saved\nthis"
    task.ask({"operation": "type", "text": text, "expected": main.expected, "allow_activation": True})
    task.ask({"operation": "press_key", "keys": ["CTRL", "SHIFT", "S"], "expected": main.expected,
              "allow_activation": True})

    fill_dialog(task, "org.gnome.TextEditor", "Save As", "Name:", target, "Save")
    # The editor ends the file with a line break of its own.
    file_becomes(task, target, [text + "\n", text])


def featherpad(desktop, task):
    needs("featherpad")
    path = desktop.path("featherpad.txt")
    open(path, "w").close()
    desktop.start_behind(["featherpad", "--standalone", path], "FeatherPad", ready_with("TextArea"))
    yield
    seen = task.observe("FeatherPad", ready=ready_with("TextArea"))
    text = "typed by orvanes"
    task.ask({"operation": "type", "text": text, "expected": seen.expected})
    task.ask({"operation": "press_key", "keys": ["CTRL", "S"], "expected": seen.expected, "allow_activation": True})
    file_becomes(task, path, [text, text + "\n"])


def gtk3_factory(desktop, task):
    needs("gtk3-widget-factory")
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
    needs("gtk4-widget-factory")
    # Cairo draws the factory's spinners for less than GL on a software
    # renderer takes.
    ready = lambda r: ready_with("TextField")(r) and ready_with("SecureTextField")(r)
    desktop.start_behind(["gtk4-widget-factory"], "org.gtk.WidgetFactory4", ready, env={"GSK_RENDERER": "cairo"})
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
    needs("xterm")
    path = desktop.path("xterm.txt")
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
    needs("gnome-calculator")
    desktop.start_behind(["gnome-calculator"], "org.gnome.Calculator", ready_with("Button", "7"))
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
    cursor = subprocess.Popen([agent.ORVANES, "--cursor"], stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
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


TASKS = [(t.app, t.what, t.steps) for t in app_tasks.TASKS] + [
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
    desktop = Desktop(SCRATCH)
    rows = []
    stops = []
    try:
        desktop.start_person()
        for app, what, steps in TASKS:
            if wanted and not any(w in app.lower() for w in wanted):
                continue
            try:
                task, before, after = agent.run(desktop, app, what, steps)
            except Missing as missing:
                print("tasks: %s: not run: %s is not installed" % (app, missing), flush=True)
                rows.append((agent.Task(app, what), None, None))
                stops.append((app, "not installed: %s" % missing))
                continue
            except Exception as error:  # a fault of this driver: the other tasks still run
                traceback.print_exc()
                task, before, after = agent.Task(app, what), None, None
                task.stopped_by = "the driver failed: %r" % error
            finally:
                desktop.stop_apps()
            rows.append((task, before, after))
            if task.stopped_by:
                stops.append((app, task.stopped_by))
            print("tasks: %s: %s%s; calls: %s" % (
                app, "done" if task.done else "not done", " (%s)" % task.note if task.note else "", ", ".join(
                    "%s %.0f ms" % (call, ms) for call, ms in zip(task.calls, task.times))), flush=True)
    finally:
        desktop.stop_all()

    print()
    header = ("app", "task", "done", "calls", "median ms/call", "task ms", "pointer kept", "active kept",
              "stacking kept")
    table = [header]
    for task, before, after in rows:
        marks = ["-", "-", "-"]
        if before is not None:
            same = agent.kept(before, after)
            marks = ["yes" if same[k] else "NO %s -> %s" % (before[k], after[k]) for k in ("pointer", "active")]
            marks.append("yes" if same["stacking"] else "NO %s -> %s" % (before["stacking"], after["stacking"]))
        median = "%.0f" % statistics.median(task.times) if task.times else "-"
        total = "%.0f" % sum(task.times) if task.times else "-"
        table.append((task.app, task.what, "yes" if task.done else "no", str(len(task.times)), median, total, *marks))
    widths = [max(len(row[i]) for row in table) for i in range(len(header))]
    for row in table:
        print("| " + " | ".join(cell.ljust(widths[i]) for i, cell in enumerate(row)) + " |")
    calls = sum(len(t.times) for t, _, _ in rows)
    kept_all = sum(1 for t, b, a in rows if b is not None and all(agent.kept(b, a).values()))
    print("tasks: %d of %d done, %d calls, the person's pointer, focus and stacking kept in %d"
          % (sum(t.done for t, _, _ in rows), len(rows), calls, kept_all))
    for app, why in stops:
        print("tasks: not done: %s: %s" % (app, why))


if __name__ == "__main__":
    main()

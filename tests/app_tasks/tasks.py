"""One agent task per app, each checked from outside orvanes (see agent.py)."""
import collections
import os
import subprocess

from agent import Missing, Seen, Stopped, file_becomes, needs, outline, ready_with, uncounted_observe, wait_until

Entry = collections.namedtuple("Entry", "name app what steps")

GREETING = "Gr\u00fc\u00dfe \u2014 \u65e5\u672c\u8a9e \u2713"


def gedit(desktop, task):
    needs("gedit")
    target = desktop.path("gedit-saved.txt")
    app = desktop.start(["gedit", "--standalone"])
    uncounted_observe(desktop, app, "org.gnome.gedit", ready_with("TextArea"))
    desktop.person_in_front()
    yield
    main = task.observe("org.gnome.gedit", ready=ready_with("TextArea"))
    text = "\n".join([GREETING, "zweite Zeile", "third line"])
    # Characters with no key in the layout go in through the text area's
    # text, not as keys.
    task.ask({"operation": "set_text", "element": main.index("TextArea"), "text": text, "expected": main.expected})
    task.ask({"operation": "press_key", "keys": ["CTRL", "S"], "expected": main.expected})
    window = task.window_titled("org.gnome.gedit", "Save As")
    dialog = task.observe("org.gnome.gedit", window_id=window,
                          ready=lambda r: ready_with("TextField", "Name:")(r) and ready_with("Button", "Save")(r))
    task.ask({"operation": "set_text", "element": dialog.index("TextField", "Name:"), "text": target,
              "expected": dialog.expected})
    task.ask({"operation": "click", "element": dialog.index("Button", "Save"), "expected": dialog.expected})
    # gedit ends the file with a line break of its own.
    file_becomes(task, target, [text + "\n", text])


TASKS = [
    Entry("gedit", "gedit", "three lines with non-ASCII text, saved through the Save As dialog", gedit),
]


def terminal(desktop, task):
    needs("xfce4-terminal")
    path = desktop.path("terminal-output.txt")
    app = desktop.start(["xfce4-terminal", "--disable-server", "--title", "task terminal"])
    uncounted_observe(desktop, app, "xfce4-terminal", lambda r: r["app"]["pid"] == app.pid)
    desktop.person_in_front()
    yield
    seen = task.observe("xfce4-terminal")
    task.ask({"operation": "type", "text": "echo typed by orvanes > '%s'" % path, "expected": seen.expected,
              "allow_activation": True})
    task.ask({"operation": "press_key", "keys": ["RETURN"], "expected": seen.expected, "allow_activation": True})
    file_becomes(task, path, ["typed by orvanes\n"])


TASKS.append(Entry("xfce4-terminal", "xfce4-terminal", "a command typed and run, writing a file", terminal))


def zenity_answer(task, process, seconds=10.0):
    """Zenity's exit status and output once it has ended."""
    if not wait_until(lambda: process.poll() is not None, seconds):
        raise Stopped("zenity is still open %.0f s after its answer" % seconds)
    out = process.stdout.read().decode("utf-8", "replace")
    task.note = "exit %d, printed %r" % (process.returncode, out)
    return process.returncode, out


def zenity_entry(desktop, task):
    needs("zenity")
    app = desktop.start(["zenity", "--entry", "--title", "Name", "--text", "Your name?"], output=True)
    uncounted_observe(desktop, app, "Zenity", ready_with("Button", "OK"))
    desktop.person_in_front()
    yield
    seen = task.observe("Zenity", ready=ready_with("TextField"))
    task.ask({"operation": "set_text", "element": seen.index("TextField"), "text": GREETING,
              "expected": seen.expected})
    task.ask({"operation": "click", "element": seen.index("Button", "OK"), "expected": seen.expected})
    if zenity_answer(task, app) != (0, GREETING + "\n"):
        raise Stopped("zenity --entry: %s" % task.note)


def zenity_question(desktop, task):
    needs("zenity")
    app = desktop.start(["zenity", "--question", "--title", "Go on", "--text", "Go on with the task?"], output=True)
    uncounted_observe(desktop, app, "Zenity", ready_with("Button", "Yes"))
    desktop.person_in_front()
    yield
    seen = task.observe("Zenity", ready=ready_with("Button", "No"))
    task.ask({"operation": "click", "element": seen.index("Button", "No"), "expected": seen.expected})
    # "No" is its exit status 1.
    if zenity_answer(task, app) != (1, ""):
        raise Stopped("zenity --question: %s" % task.note)


def zenity_file(desktop, task):
    needs("zenity")
    folder = desktop.path("files")
    os.makedirs(folder, exist_ok=True)
    for name in ("first.txt", "wanted.txt", "last.txt"):
        open(os.path.join(folder, name), "w").close()
    app = desktop.start(["zenity", "--file-selection", "--title", "Pick a file", "--filename", folder + "/"],
                        output=True)
    uncounted_observe(desktop, app, "Zenity", ready_with("Button", "OK"))
    desktop.person_in_front()
    yield
    seen = task.observe("Zenity", ready=ready_with("Button", "OK"))
    # The file chooser's location field, opened by its shortcut.
    task.ask({"operation": "press_key", "keys": ["CTRL", "L"], "expected": seen.expected, "allow_activation": True})
    typed = task.observe("Zenity", ready=ready_with("TextField"), seconds=5.0)
    task.ask({"operation": "set_text", "element": typed.index("TextField"), "text": os.path.join(folder, "wanted.txt"),
              "expected": typed.expected})
    task.ask({"operation": "click", "element": typed.index("Button", "OK"), "expected": typed.expected})
    if zenity_answer(task, app) != (0, os.path.join(folder, "wanted.txt") + "\n"):
        raise Stopped("zenity --file-selection: %s" % task.note)


TASKS += [
    Entry("zenity-entry", "zenity", "--entry: non-ASCII text in its field, OK", zenity_entry),
    Entry("zenity-question", "zenity", "--question: No", zenity_question),
    Entry("zenity-file", "zenity", "--file-selection: a path in its location field, OK", zenity_file),
]

"""One agent task per app, each checked from outside orvanes (see agent.py)."""
import collections
import gzip
import os
import subprocess
import zipfile
from xml.etree import ElementTree

from agent import (Stopped, atspi_tree, file_becomes, fill_dialog, needs, read, ready_with, uncounted_observe,
                   wait_until)

Entry = collections.namedtuple("Entry", "name app what steps")

GREETING = "Gr\u00fc\u00dfe \u2014 \u65e5\u672c\u8a9e \u2713"


def gedit(desktop, task):
    needs("gedit")
    target = desktop.path("gedit-saved.txt")
    desktop.start_behind(["gedit", "--standalone"], "org.gnome.gedit", ready_with("TextArea"))
    yield
    main = task.observe("org.gnome.gedit", ready=ready_with("TextArea"))
    text = "\n".join([GREETING, "zweite Zeile", "third line"])
    # Characters with no key in the layout go in through the text area's
    # text, not as keys.
    task.ask({"operation": "set_text", "element": main.index("TextArea"), "text": text, "expected": main.expected})
    task.ask({"operation": "press_key", "keys": ["CTRL", "S"], "expected": main.expected})
    fill_dialog(task, "org.gnome.gedit", "Save As", "Name:", target, "Save")
    # gedit ends the file with a line break of its own.
    file_becomes(task, target, [text + "\n"])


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
    app = desktop.start_behind(["zenity", "--entry", "--title", "Name", "--text", "Your name?"],
                               "Zenity", ready_with("Button", "OK"), output=True)
    yield
    seen = task.observe("Zenity", ready=ready_with("TextField"))
    task.ask({"operation": "set_text", "element": seen.index("TextField"), "text": GREETING,
              "expected": seen.expected})
    task.ask({"operation": "click", "element": seen.index("Button", "OK"), "expected": seen.expected})
    if zenity_answer(task, app) != (0, GREETING + "\n"):
        raise Stopped("zenity --entry: %s" % task.note)


def zenity_question(desktop, task):
    needs("zenity")
    app = desktop.start_behind(["zenity", "--question", "--title", "Go on", "--text", "Go on with the task?"],
                               "Zenity", ready_with("Button", "Yes"), output=True)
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
    app = desktop.start_behind(["zenity", "--file-selection", "--title", "Pick a file", "--filename", folder + "/"],
                               "Zenity", ready_with("Button", "OK"), output=True)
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


def kcalc(desktop, task):
    needs("kcalc")
    app = desktop.start_behind(["kcalc"], "kcalc", ready_with("Button", "="))

    # The display is a frame inside the window, named by the number it shows.
    def display():
        return [node[2] for node in atspi_tree(app.pid) if node[1] == "frame" and node[0] > 1 and node[2]]
    if "42" in display():
        raise Stopped("KCalc shows 42 before any button was pressed: %s" % display())
    yield
    seen = task.observe("kcalc", ready=ready_with("Button", "="))
    for label in ("1", "7", "+", "2", "5", "="):
        task.ask({"operation": "click", "element": seen.index("Button", label), "expected": seen.expected})
    if not wait_until(lambda: "42" in display(), 5.0):
        raise Stopped("KCalc's display shows %s after 17 + 25 =" % display())
    task.note = "shows 42"


TASKS.append(Entry("kcalc", "KCalc", "17 + 25 = through its buttons, 42 read through pyatspi", kcalc))


def kwrite(desktop, task):
    needs("kwrite")
    path = desktop.path("kwrite.txt")
    open(path, "w").close()
    desktop.start_behind(["kwrite", path], "kwrite", ready_with("TextArea"))
    yield
    seen = task.observe("kwrite", ready=ready_with("TextArea"))
    text = "typed into KWrite"
    task.ask({"operation": "type", "text": text, "expected": seen.expected, "allow_activation": True})
    task.ask({"operation": "press_key", "keys": ["CTRL", "S"], "expected": seen.expected, "allow_activation": True})
    # KWrite ends the file with a line break of its own.
    file_becomes(task, path, [text + "\n"])


TASKS.append(Entry("kwrite", "KWrite", "text typed, CTRL+S saves", kwrite))


def modified(path):
    """The file's modification time, or None while it is not there (an app
    saving may replace it)."""
    try:
        return os.stat(path).st_mtime_ns
    except OSError:
        return None


def gnumeric_cell(path, row, col):
    """The content of a cell of a saved Gnumeric workbook (gzipped XML), or
    None."""
    data = read(path, "rb")
    if not data:
        return None
    try:
        document = ElementTree.fromstring(gzip.decompress(data) if data[:2] == b"\x1f\x8b" else data)
    except (OSError, ElementTree.ParseError):
        return None
    for cell in document.iter("{http://www.gnumeric.org/v10.dtd}Cell"):
        if cell.get("Row") == str(row) and cell.get("Col") == str(col):
            return cell.text
    return None


def gnumeric(desktop, task):
    needs("gnumeric", "ssconvert")
    path = desktop.path("book.gnumeric")
    source = desktop.path("empty.csv")
    with open(source, "w") as f:
        f.write("\n")
    subprocess.run(["ssconvert", source, path], env=desktop.profile, capture_output=True, check=True, timeout=60)
    saved = modified(path)
    desktop.start_behind(["gnumeric", "--no-splash", path], "gnumeric", ready_with("Button", "Sum"))
    yield
    seen = task.observe("gnumeric", ready=ready_with("Button", "Sum"))
    # The sheet's cells are not among the elements: the text goes to the
    # cursor's cell, A1 in a new workbook.
    task.ask({"operation": "type", "text": "42", "expected": seen.expected, "allow_activation": True})
    task.ask({"operation": "press_key", "keys": ["RETURN"], "expected": seen.expected, "allow_activation": True})
    task.ask({"operation": "press_key", "keys": ["CTRL", "S"], "expected": seen.expected, "allow_activation": True})
    if not wait_until(lambda: modified(path) not in (None, saved) and gnumeric_cell(path, 0, 0) == "42", 10.0):
        raise Stopped("%s holds %r in A1" % (path, gnumeric_cell(path, 0, 0)))
    task.note = "A1 holds 42"


TASKS.append(Entry("gnumeric", "Gnumeric", "a number typed into A1, CTRL+S saves", gnumeric))


# A LibreOffice profile of the task's own, made before its first start: no
# tip of the day, no first-start page, no "what's new", no document recovery.
LIBREOFFICE_SETTINGS = """<?xml version="1.0" encoding="UTF-8"?>
<oor:items xmlns:oor="http://openoffice.org/2001/registry" xmlns:xs="http://www.w3.org/2001/XMLSchema"
 xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="ShowTipOfTheDay" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Common/Misc"><prop oor:name="FirstRun" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Recovery/RecoveryInfo"><prop oor:name="Enabled" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Office.Recovery/AutoSave"><prop oor:name="Enabled" oor:op="fuse"><value>false</value></prop></item>
<item oor:path="/org.openoffice.Setup/Product"><prop oor:name="ooSetupLastVersion" oor:op="fuse"><value>99.0</value></prop></item>
</oor:items>
"""

ODF_TEXT = "urn:oasis:names:tc:opendocument:xmlns:text:1.0"
ODF_STYLE = "urn:oasis:names:tc:opendocument:xmlns:style:1.0"
ODF_FO = "urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"


def odt_bold_runs(path):
    """The texts of a saved text document's runs in bold type (spans or
    paragraphs whose automatic style is bold), read from its content.xml;
    None when it is no readable document."""
    try:
        with zipfile.ZipFile(path) as document:
            content = ElementTree.fromstring(document.read("content.xml"))
    except (OSError, KeyError, zipfile.BadZipFile, ElementTree.ParseError):
        return None
    bold = set()
    for style in content.iter("{%s}style" % ODF_STYLE):
        for properties in style.iter("{%s}text-properties" % ODF_STYLE):
            if properties.get("{%s}font-weight" % ODF_FO) == "bold":
                bold.add(style.get("{%s}name" % ODF_STYLE))
    runs = []
    for tag in ("span", "p"):
        for run in content.iter("{%s}%s" % (ODF_TEXT, tag)):
            if run.get("{%s}style-name" % ODF_TEXT) in bold:
                runs.append("".join(run.itertext()))
    return runs


def libreoffice(desktop, task):
    needs("soffice")
    profile = desktop.path("libreoffice")
    os.makedirs(os.path.join(profile, "user"), exist_ok=True)
    with open(os.path.join(profile, "user", "registrymodifications.xcu"), "w") as f:
        f.write(LIBREOFFICE_SETTINGS)
    installation = "-env:UserInstallation=file://" + profile
    # An empty document made by the same profile (which also finishes its
    # first start, unseen).
    source = desktop.path("document.txt")
    open(source, "w").close()
    subprocess.run(["soffice", installation, "--headless", "--convert-to", "odt", "--outdir", desktop.scratch, source],
                   env=desktop.profile, capture_output=True, check=True, timeout=120)
    path = desktop.path("document.odt")
    saved = modified(path)
    desktop.start_behind(["soffice", installation, "--norestore", "--nologo", "--writer", path],
                         "libreoffice-writer", ready_with("CheckBox", "Bold"), seconds=60.0)
    yield
    seen = task.observe("libreoffice-writer", ready=ready_with("CheckBox", "Bold"))
    task.ask({"operation": "press_key", "keys": ["CTRL", "B"], "expected": seen.expected, "allow_activation": True})
    # Capitalised, as its autocorrection would have it.
    task.ask({"operation": "type", "text": "Bold words", "expected": seen.expected, "allow_activation": True})
    # Saving a document in its own format asks nothing.
    task.ask({"operation": "press_key", "keys": ["CTRL", "S"], "expected": seen.expected, "allow_activation": True})
    if not wait_until(lambda: modified(path) not in (None, saved) and "Bold words" in (odt_bold_runs(path) or []),
                      15.0):
        raise Stopped("%s holds no bold \"Bold words\": bold runs %r" % (path, odt_bold_runs(path)))
    task.note = "bold runs %r" % odt_bold_runs(path)


TASKS.append(Entry("libreoffice-writer", "LibreOffice Writer", "bold text typed, CTRL+S saves the .odt", libreoffice))


def thunar(desktop, task):
    needs("thunar")
    folder = desktop.path("folder")
    os.makedirs(folder)
    open(os.path.join(folder, "old-name.txt"), "w").close()
    desktop.start_behind(["thunar", folder], "thunar", ready_with("TabGroup"))
    yield
    main = task.observe("thunar", ready=ready_with("TabGroup"))
    # Its icon view shows no file to accessibility; its list view shows each
    # file's name as a cell, which picks the file.
    task.ask({"operation": "menu", "path": ["View", "List View"], "expected": main.expected})
    listed = task.observe("thunar", ready=ready_with("Cell", "old-name.txt"))
    task.ask({"operation": "click", "element": listed.index("Cell", "old-name.txt"), "expected": listed.expected})
    task.ask({"operation": "menu", "path": ["Edit", "Rename..."], "expected": listed.expected})
    fill_dialog(task, "thunar", lambda title: title.startswith("Rename"), None, "new-name.txt", "Rename")
    if not wait_until(lambda: sorted(os.listdir(folder)) == ["new-name.txt"], 10.0):
        raise Stopped("the folder holds %s after the rename" % sorted(os.listdir(folder)))
    task.ask({"operation": "menu", "path": ["File", "Create Folder..."], "expected": listed.expected})
    fill_dialog(task, "thunar", "Create New Folder", None, "Made by orvanes", "Create")
    made = os.path.join(folder, "Made by orvanes")
    if not wait_until(lambda: os.path.isdir(made), 10.0):
        raise Stopped("the folder holds %s after Create Folder" % sorted(os.listdir(folder)))
    task.note = "the folder holds %s" % sorted(os.listdir(folder))


TASKS.append(Entry("thunar", "Thunar", "a file renamed, a folder made, each through its dialog", thunar))

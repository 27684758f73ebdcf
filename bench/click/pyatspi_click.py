# What an accessibility client does with pyatspi to click one numbered element
# of an app's window: find the app, walk its first window in pre-order with the
# caps orvanes numbers elements by (actionable roles at least 2x2, depth 59,
# 6000 nodes, 150 elements), and perform the element's press action.
# Prints the seconds from the import on, and the role and name of what it pressed.
import os
import sys
import time

started = time.perf_counter()

import pyatspi  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from pyatspi_numbered import Walk  # noqa: E402

pid = int(sys.argv[1])
wanted = int(sys.argv[2])

PRESS = ("click", "press", "toggle", "activate")

desktop = pyatspi.Registry.getDesktop(0)
app = next(a for a in desktop if a is not None and a.get_process_id() == pid)
window = next(c for c in app if c is not None)
walk = Walk(wanted + 1)
walk.visit(window, 0)
if len(walk.found) <= wanted:
    sys.exit("only %d elements" % len(walk.found))
target = walk.found[wanted]
action = target.queryAction()
names = [action.getName(i).lower() for i in range(action.nActions)]
press = next(i for i, name in enumerate(names) if name in PRESS)
if not action.doAction(press):
    sys.exit("the action was refused")
print("%.4f\t%s\t%s" % (time.perf_counter() - started, target.getRoleName(), target.name))

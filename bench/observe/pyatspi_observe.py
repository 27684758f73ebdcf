# The work of an app observation done with pyatspi: walk the app's first
# window in pre-order with the caps orvanes numbers elements by (actionable
# roles at least 2x2, depth 59, 6000 nodes, 150 elements), then read what the
# observation tells of each element: its role, name, description, value
# (text or number), whether it is enabled, and its extents. Prints the seconds
# of that work (interpreter start and import left out), the elements found and
# the nodes visited, then on a second line the elements' names as JSON (for
# the check that both read the same elements).
import json
import os
import sys
import time

import pyatspi

# bench/lib, or beside this file where the programs were staged together.
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
from pyatspi_numbered import Walk  # noqa: E402

R = pyatspi
LIMIT = 150


def describe(node):
    out = [node.getRole(), node.name, node.description]
    if node.getRole() != R.ROLE_PASSWORD_TEXT:
        try:
            out.append(node.queryText().getText(0, -1))
        except NotImplementedError:
            try:
                out.append(node.queryValue().currentValue)
            except NotImplementedError:
                pass
    out.append(node.getState().contains(R.STATE_SENSITIVE))
    out.append(node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS))
    return out


pid = int(sys.argv[1])
desktop = pyatspi.Registry.getDesktop(0)
# An app with many objects joins the registry a moment after its window
# shows (bounded wait).
app = None
for _ in range(100):
    app = next((a for a in desktop if a is not None and a.get_process_id() == pid), None)
    if app is not None:
        break
    time.sleep(0.1)
if app is None:
    sys.exit("no app of pid %d on the accessibility bus" % pid)
window = next(c for c in app if c is not None)
started = time.perf_counter()
walk = Walk(LIMIT)
walk.visit(window, 0)
described = [describe(element) for element in walk.found]
elapsed = time.perf_counter() - started
print("%.4f %d %d" % (elapsed, len(walk.found), walk.visited))
print(json.dumps([d[1] or d[2] or "" for d in described]))

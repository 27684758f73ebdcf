# The walk an accessibility client makes with pyatspi: role, name, states and
# extents of every node of one app's first window, to depth 60. Prints the
# walk's own time in seconds (interpreter start and import left out).
import sys
import time

import pyatspi

pid = int(sys.argv[1])


def walk(node, depth):
    if depth > 60:
        return 0
    count = 1
    node.getRole()
    node.name
    node.getState().getStates()
    try:
        node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    except NotImplementedError:
        pass
    for child in node:
        if child is not None:
            count += walk(child, depth + 1)
    return count


desktop = pyatspi.Registry.getDesktop(0)
app = next(a for a in desktop if a is not None and a.get_process_id() == pid)
window = next(c for c in app if c is not None)
started = time.perf_counter()
nodes = walk(window, 0)
print("%.4f %d" % (time.perf_counter() - started, nodes))
